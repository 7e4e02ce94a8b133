// The marker that begins a sealed file name: telling a sealed name from a plain one needs no key
// and no cryptography.
export const NAME_MARKER = "enc:";

export function isSealedName(text: string): boolean {
  return text.startsWith(NAME_MARKER);
}
