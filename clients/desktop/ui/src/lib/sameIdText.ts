// Whether two texts name the same hexadecimal identifier (a wallet's address, an intent's or an
// upload session's id): equal but for letter case and the white space around them. A value that
// is not a text names nothing, so it equals nothing.
export function sameIdText(a: unknown, b: unknown): boolean {
  return typeof a === "string" && typeof b === "string" && a.trim().toLowerCase() === b.trim().toLowerCase();
}
