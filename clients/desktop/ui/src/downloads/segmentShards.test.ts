import { DIGIT_SHARDS, DIGITS, encodeShards, testCodec } from "../../test/segmentCodec";
import { joinParts } from "./downloadFile";
import { segmentParts } from "./segmentShards";

describe("segmentParts", () => {
  const segment = Uint8Array.from({ length: 4096 }, (_, i) => (i * 31) & 0xff);
  const short = segment.subarray(0, 4093);

  it.each([
    ["every data shard in", segment, () => encodeShards(segment), [1024, 1024, 1024, 1024]],
    ["a last segment cut inside its last data shard", short, () => encodeShards(short), [1024, 1024, 1024, 1021]],
    ["a last segment that ends with a data shard", segment.subarray(0, 9), () => encodeShards(segment.subarray(0, 9)), [3, 3, 3]],
  ] as const)("with %s, gives views of the data shards' own bytes", (_name, bytes, shardsOf, lengths) => {
    const shards = shardsOf();
    const parts = segmentParts(testCodec, shards, 4, 2, bytes.length)!;
    expect(parts.map((p) => p.length)).toEqual(lengths);
    parts.forEach((p, i) => expect(p.buffer).toBe(shards[i]!.buffer));
    expect(joinParts(parts)).toEqual(bytes);
  });

  it.each([
    ["a data shard missing", [null, ...DIGIT_SHARDS.slice(1)]],
    ["a data shard of the wrong length", [DIGIT_SHARDS[0]!.subarray(0, 2), ...DIGIT_SHARDS.slice(1)]],
  ])("with %s, gives the segment rebuilt from the parity shards as one part", (_name, shards) => {
    const parts = segmentParts(testCodec, shards, 4, 2, DIGITS.length)!;
    expect(parts).toHaveLength(1);
    expect(parts[0]).toEqual(DIGITS);
  });

  it("gives null for a segment fewer than k of whose shards are in", () => {
    expect(segmentParts(testCodec, [null, null, ...DIGIT_SHARDS.slice(2, 5), null], 4, 2, DIGITS.length)).toBeNull();
  });

  it("joined, is the segment; a single part is handed back as it is", () => {
    const parts = segmentParts(testCodec, encodeShards(short), 4, 2, short.length)!;
    expect(joinParts(parts)).toEqual(short);
    const one = segmentParts(testCodec, [null, ...DIGIT_SHARDS.slice(1)], 4, 2, DIGITS.length)!;
    expect(joinParts(one)).toBe(one[0]);
  });
});
