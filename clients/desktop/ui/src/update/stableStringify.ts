// The canonical JSON text of a value, as the update manifest is signed and verified: object keys
// sorted by UTF-16 code units (never by a locale's collation, which differs between machines and
// would let signer and verifier disagree), entries whose value is undefined left out, no blanks.
export function stableStringify(value: unknown): string {
  if (Array.isArray(value)) {
    return "[" + value.map((item) => (item === undefined ? "null" : stableStringify(item))).join(",") + "]";
  }
  if (value === null || typeof value !== "object") {
    return JSON.stringify(value) ?? "null";
  }
  const record = value as Record<string, unknown>;
  const keys = Object.keys(record)
    .filter((key) => record[key] !== undefined)
    .sort(compareCodeUnits);
  return "{" + keys.map((key) => JSON.stringify(key) + ":" + stableStringify(record[key])).join(",") + "}";
}

export function compareCodeUnits(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}
