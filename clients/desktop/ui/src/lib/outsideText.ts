// Text that came from outside (a gateway's, a node's or the chain's words) made fit to be shown
// in one of our texts.

// Every rune that is neither a letter, a mark, a number, punctuation nor a symbol: controls and
// line breaks, the C1 block, bidirectional and other format runes, unpaired surrogates, private
// and unassigned runes, and the spaces (runs of which become one plain space).
const NOT_PRINTABLE = /[^\p{L}\p{M}\p{N}\p{P}\p{S}]+/gu;

// The most of an outside text a screen shows: enough for a reason, never a whole body.
export const OUTSIDE_TEXT_LIMIT = 512;

// `text` on one line: each run of runes that are not printable becomes one space, and the ends
// are trimmed.
export function oneLine(text: string): string {
  return text.replace(NOT_PRINTABLE, " ").trim();
}

// `oneLine` of `text`, at most `max` UTF-16 code units long: a longer text is cut at a rune
// boundary and ends with "…" (within the `max`).
export function outsideText(text: string, max = OUTSIDE_TEXT_LIMIT): string {
  const line = oneLine(text);
  if (line.length <= max) return line;
  let cut = Math.max(0, max - 1);
  const last = line.charCodeAt(cut - 1);
  if (cut > 0 && last >= 0xd800 && last <= 0xdbff) cut -= 1;
  return `${line.slice(0, cut).trimEnd()}…`;
}
