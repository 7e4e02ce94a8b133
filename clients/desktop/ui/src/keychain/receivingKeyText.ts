// A receiving key's text in its normal form: 66 lower-case digits beginning "02" or "03" (a
// compressed public key), or null. No curve check here.
export function normalizeRegisteredKey(text: unknown): string | null {
  if (typeof text !== "string") return null;
  let t = text.trim();
  if (t.startsWith("0x") || t.startsWith("0X")) t = t.slice(2);
  t = t.toLowerCase();
  return /^0[23][0-9a-f]{64}$/.test(t) ? t : null;
}
