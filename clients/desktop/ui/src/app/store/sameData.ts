// Whether two values hold the same data: the same value, or lists and plain objects whose
// members hold the same data, down to `depth` levels (a deeper member is the same only when it is
// the same value).
export function sameData(a: unknown, b: unknown, depth = 4): boolean {
  if (Object.is(a, b)) return true;
  if (depth <= 0 || a === null || b === null || typeof a !== "object" || typeof b !== "object") return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((x, i) => sameData(x, b[i], depth - 1));
  }
  const plain = (v: object) => {
    const proto = Object.getPrototypeOf(v) as unknown;
    return proto === Object.prototype || proto === null;
  };
  if (!plain(a) || !plain(b)) return false;
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const keys = Object.keys(x);
  return keys.length === Object.keys(y).length && keys.every((k) => Object.hasOwn(y, k) && sameData(x[k], y[k], depth - 1));
}

// `base` with `update`'s fields, or `base` itself when each of them holds the data it holds
// already (a poll that read what the state shows replaces nothing, so nothing renders again).
export function withFields<T extends object>(base: T, update: Partial<T>): T {
  const held = base as Record<string, unknown>;
  const fields = update as Record<string, unknown>;
  return Object.keys(fields).every((k) => Object.hasOwn(held, k) && sameData(held[k], fields[k])) ? base : { ...base, ...update };
}
