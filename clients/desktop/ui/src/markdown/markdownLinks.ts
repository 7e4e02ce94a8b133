// Which link targets a stored text may point to: web addresses only. Relative targets, mail
// links, script and data schemes and anything else are shown as plain text instead.

// Any control character, the blank or DEL: a target holding one is refused outright, so an
// address cannot hide a second scheme behind a tab, line feed or blank.
const FORBIDDEN = /[\u0000-\u0020\u007f]/;
const WEB_ADDRESS = /^https?:\/\//i;

export function isSafeMarkdownHref(target: unknown): boolean {
  if (typeof target !== "string") return false;
  const href = target.trim();
  if (href === "" || FORBIDDEN.test(href)) return false;
  return WEB_ADDRESS.test(href);
}
