import { describe, expect, it } from "vitest";
import { typedArrayEquality } from "./typedArrayEquality";

describe("typed arrays in the matchers", () => {
  it.each([
    ["the same bytes", new Uint8Array([1, 2, 3]), new Uint8Array([1, 2, 3]), true],
    ["one byte apart", new Uint8Array([1, 2, 3]), new Uint8Array([1, 2, 4]), false],
    ["a byte more", new Uint8Array([1, 2, 3]), new Uint8Array([1, 2, 3, 0]), false],
    ["NaN against NaN", new Float64Array([NaN]), new Float64Array([NaN]), true],
    ["0 against -0", new Float64Array([0]), new Float64Array([-0]), false],
    ["big integers", new BigUint64Array([2n ** 64n - 1n]), new BigUint64Array([2n ** 64n - 1n]), true],
  ])("%s", (_name, a, b, equal) => {
    expect(typedArrayEquality(a, b)).toBe(equal);
    if (equal) expect(a).toEqual(b);
    else expect(a).not.toEqual(b);
  });

  it("leaves other pairs to the matchers, which tell arrays of other kinds apart", () => {
    expect(typedArrayEquality(new Uint8Array([1]), new Int8Array([1]))).toBeUndefined();
    expect(typedArrayEquality(new Uint8Array([1]), [1])).toBeUndefined();
    expect(typedArrayEquality(new DataView(new ArrayBuffer(1)), new DataView(new ArrayBuffer(1)))).toBeUndefined();
    expect(new Uint8Array([1])).not.toEqual(new Int8Array([1]));
    expect(Buffer.from([1])).not.toEqual(new Uint8Array([1]));
    expect({ shard: new Uint8Array([7, 8]) }).toEqual({ shard: new Uint8Array([7, 8]) });
    expect({ shard: new Uint8Array([7, 8]) }).not.toEqual({ shard: new Uint8Array([7, 9]) });
  });
});
