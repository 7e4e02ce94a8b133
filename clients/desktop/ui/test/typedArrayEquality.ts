// Typed arrays compared element by element in one loop. The matchers' own comparison walks a
// typed array as any iterable: a full comparison per element and then every entry again as a
// [key, value] pair, which takes tens of seconds for the half-megabyte shards the tests compare.
// Arrays of the same kind and length are equal when every element is (Object.is, as the
// matchers compare numbers); any other pair is left to the matchers.
const isTypedArray = (value: unknown): value is ArrayLike<number | bigint> => ArrayBuffer.isView(value) && !(value instanceof DataView);

export function typedArrayEquality(a: unknown, b: unknown): boolean | undefined {
  if (!isTypedArray(a) || !isTypedArray(b)) return undefined;
  if (Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return undefined;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!Object.is(a[i], b[i])) return false;
  return true;
}
