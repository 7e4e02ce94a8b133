// The focusable element that follows (or precedes) an anchor in document order,
// counting only rendered, enabled, non-inert elements outside `exclude`.

const FOCUSABLE = 'a[href], button, input, select, textarea, [contenteditable="true"], [tabindex]:not([tabindex="-1"])';

function eligible(el: HTMLElement, exclude: Element | null): boolean {
  if ((el as HTMLButtonElement).disabled) return false;
  if (el.closest("[inert]")) return false;
  if (exclude && exclude.contains(el)) return false;
  return el.getClientRects().length > 0;
}

export function focusableAfter(anchor: Element, backwards: boolean, exclude: Element | null): HTMLElement | null {
  const all = Array.from(anchor.ownerDocument.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => el === anchor || eligible(el, exclude));
  const at = all.indexOf(anchor as HTMLElement);
  if (at < 0) return null;
  const next = backwards ? all[at - 1] : all[at + 1];
  return next ?? null;
}
