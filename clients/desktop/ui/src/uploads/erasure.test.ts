import { buildEncodingMatrix, decodeShards, encodeInPieces, encodeShardViews, encodeShards, invertMatrix } from "./erasure";
import { galExp, gfExp, gfInv, gfLog, gfMul } from "./galois";

const hex = (b: Uint8Array) => Buffer.from(b).toString("hex");
const DIGITS = Uint8Array.from(Buffer.from("0123456789"));

// Carry-less multiplication reduced by 0x11D, one bit at a time: a second form of the field.
function slowMul(a: number, b: number): number {
  let product = 0;
  for (let i = 0; i < 8; i++) if (b & (1 << i)) product ^= a << i;
  for (let bit = 15; bit >= 8; bit--) if (product & (1 << bit)) product ^= 0x11d << (bit - 8);
  return product;
}

// Every set of two shards out of six.
const LOSS_PATTERNS: [number, number][] = [];
for (let a = 0; a < 6; a++) for (let b = a + 1; b < 6; b++) LOSS_PATTERNS.push([a, b]);

describe("GF(2^8)", () => {
  it("multiplies as the polynomial 0x11D does and inverts every non-zero element", () => {
    for (let a = 0; a < 256; a++) for (let b = 0; b < 256; b += 7) expect(gfMul(a, b)).toBe(slowMul(a, b));
    for (let a = 1; a < 256; a++) expect(gfMul(a, gfInv(a))).toBe(1);
    expect(() => gfInv(0)).toThrow("Zelk: inverse of zero");
    expect(gfExp[255]).toBe(gfExp[0]);
    expect(gfLog[2]).toBe(1);
    expect(galExp(0, 0)).toBe(1);
    expect(galExp(0, 3)).toBe(0);
    expect(galExp(3, 4)).toBe(slowMul(slowMul(3, 3), slowMul(3, 3)));
  });
});

describe("Reed-Solomon 4+2", () => {
  it("has the systematic generator with the parity rows the miners use", () => {
    const g = buildEncodingMatrix(4, 2).map((row) => [...row]);
    expect(g).toEqual([
      [1, 0, 0, 0],
      [0, 1, 0, 0],
      [0, 0, 1, 0],
      [0, 0, 0, 1],
      [27, 28, 18, 20],
      [28, 27, 20, 18],
    ]);
  });

  it("inverts a matrix or reports it singular", () => {
    const m = [
      [2, 3],
      [1, 1],
    ];
    const inv = invertMatrix(m, 2)!;
    expect(inv).not.toBeNull();
    for (let r = 0; r < 2; r++) {
      for (let c = 0; c < 2; c++) expect(gfMul(m[r]![0]!, inv[0]![c]!) ^ gfMul(m[r]![1]!, inv[1]![c]!)).toBe(r === c ? 1 : 0);
    }
    expect(
      invertMatrix(
        [
          [1, 2],
          [1, 2],
        ],
        2,
      ),
    ).toBeNull();
  });

  it("encodes the ten digits into shards of 3 bytes with the known parity", () => {
    const shards = encodeShards(DIGITS, 4, 2);
    expect(shards.map(hex)).toEqual(["303132", "333435", "363738", "390000", "ccc21d", "e76b98"]);
  });

  it("rebuilds the digits from any four shards and refuses three", () => {
    const shards = encodeShards(DIGITS, 4, 2);
    const only = (keep: number[]) => shards.map((s, i) => (keep.includes(i) ? s : null));
    expect(decodeShards(only([2, 3, 4, 5]), 4, 2, 10)).toEqual(DIGITS);
    expect(decodeShards(only([0, 2, 4, 5]), 4, 2, 10)).toEqual(DIGITS);
    expect(decodeShards(only([0, 4, 5]), 4, 2, 10)).toBeNull();
  });

  it("refuses a list of another length even with four shards present", () => {
    const shards = encodeShards(DIGITS, 4, 2);
    expect(decodeShards(shards.slice(0, 5), 4, 2, 10)).toBeNull();
  });

  it("takes the segment from the data shards without reading parity", () => {
    const shards = encodeShards(DIGITS, 4, 2);
    const corrupt = [...shards.slice(0, 4), new Uint8Array([9, 9, 9]), new Uint8Array([7])];
    expect(decodeShards(corrupt, 4, 2, 10)).toEqual(DIGITS);
  });

  it("refuses shards of unequal length and a segment longer than the data shards hold", () => {
    const shards: (Uint8Array | null)[] = encodeShards(DIGITS, 4, 2);
    expect(decodeShards(shards, 4, 2, 13)).toBeNull();
    shards[0] = null;
    shards[4] = new Uint8Array(2);
    expect(decodeShards(shards, 4, 2, 10)).toBeNull();
  });

  it.each([1, 2, 3, 4, 5, 4096 * 4 + 3, 100_003])("rebuilds a %i-byte segment after every loss of two shards", (length) => {
    const segment = Uint8Array.from({ length }, (_, i) => (i * 131 + 7) & 0xff);
    const shards = encodeShards(segment, 4, 2);
    const shardLength = Math.ceil(length / 4);
    expect(shards.every((s) => s.length === shardLength)).toBe(true);
    for (const [a, b] of LOSS_PATTERNS) {
      const slots = shards.map((s, i) => (i === a || i === b ? null : s.slice()));
      // Compared as hex: a deep comparison of large arrays costs a second each.
      expect(hex(decodeShards(slots, 4, 2, length) ?? new Uint8Array(0)), `lost ${a} and ${b}`).toBe(hex(segment));
    }
  });

  it("decodes shards that are views at odd offsets of other buffers", () => {
    const segment = Uint8Array.from({ length: 4 * 1001 }, (_, i) => (i * 7 + 1) & 0xff);
    const shards = encodeShards(segment, 4, 2);
    const views = shards.map((s) => {
      const holder = new Uint8Array(s.length + 3);
      holder.set(s, 1);
      return holder.subarray(1, 1 + s.length);
    });
    expect(hex(decodeShards([null, views[1]!, null, views[3]!, views[4]!, views[5]!], 4, 2, segment.length)!)).toBe(hex(segment));
  });

  it("zero-fills only the tail of the last data shards", () => {
    const shards = encodeShards(new Uint8Array([1, 2, 3, 4, 5]), 4, 2);
    expect(shards.slice(0, 4).map(hex)).toEqual(["0102", "0304", "0500", "0000"]);
  });

  it.each([0, 1, 4, 5, 8, 10, 4097])("gives the same shards as views of a %i-byte segment, copying only what is filled", (length) => {
    const data = Uint8Array.from({ length }, (_, i) => (i * 37 + 11) & 0xff);
    const copies = encodeShards(data, 4, 2);
    const views = encodeShardViews(data, 4, 2);
    expect(views.map(hex)).toEqual(copies.map(hex));
    const shardLength = Math.ceil(length / 4);
    views.slice(0, 4).forEach((shard, i) => expect(shard.buffer === data.buffer).toBe((i + 1) * shardLength <= length));
  });

  // Buffers a shard of an earlier segment was sent from, still holding its bytes: each shard is
  // written over the whole of the buffer offered for it (a tail past the segment's end zeroed),
  // and an entry that is missing or not exactly a shard long is made anew.
  it.each([5, 4096, 4097, 100_003])("writes a %i-byte segment's shards over the buffers it is given for them", (length) => {
    const data = Uint8Array.from({ length }, (_, i) => (i * 29 + 5) & 0xff);
    const fresh = encodeShards(data, 4, 2);
    const shardLength = Math.ceil(length / 4);
    const used = Array.from({ length: 6 }, (_, s) => new Uint8Array(s === 2 ? shardLength + 1 : shardLength).fill(0xa5));
    const offered = used.map((buffer, s) => (s === 4 ? null : buffer));
    const shards = encodeShards(data, 4, 2, offered);
    expect(shards.map(hex)).toEqual(fresh.map(hex));
    expect(shards.map((shard, s) => shard.buffer === used[s]!.buffer)).toEqual([true, true, false, true, false, true]);
  });

  // Buffers written before (a previous segment's parity) and longer than the shard: the parity is
  // written over their starts, the shards then views of them; buffers that cannot hold it, or
  // too few, are not used.
  it.each([1, 5, 4097, 100_003])("writes a %i-byte segment's parity over the buffers it is given", (length) => {
    const data = Uint8Array.from({ length }, (_, i) => (i * 53 + 7) & 0xff);
    const fresh = encodeShards(data, 4, 2);
    const shardLength = Math.ceil(length / 4);
    const given = [new Uint8Array(shardLength + 9).fill(0xa5), new Uint8Array(shardLength).fill(0x5a)];
    const into = encodeShardViews(data, 4, 2, given);
    expect(into.map(hex)).toEqual(fresh.map(hex));
    into.slice(4).forEach((parity, j) => expect(parity.buffer).toBe(given[j]!.buffer));
    for (const unfit of [[new Uint8Array(shardLength - 1), new Uint8Array(shardLength)], [new Uint8Array(shardLength)]]) {
      const own = encodeShardViews(data, 4, 2, unfit);
      expect(own.map(hex)).toEqual(fresh.map(hex));
      expect(own.slice(4).some((p) => unfit.some((u) => u.buffer === p.buffer))).toBe(false);
    }
  });

  // Planning hashes the shards as they are made: a piece of every shard at a time, the parity over
  // the same buffers no longer than a piece, whatever the segment's length.
  it.each([
    ["pieces that divide the shards", 64 * 4, 16],
    ["a short last piece", 100_003, 4096],
    ["a segment ending inside a piece", 4 * 4096 * 3 - 4096 - 7, 4096],
    ["one piece longer than the shards", 4097, 8192],
    ["pieces of one byte", 9, 1],
    ["no bytes", 0, 16],
  ])("makes the shards in pieces: %s", (_name, length, piece) => {
    const data = Uint8Array.from({ length }, (_, i) => (i * 41 + 3) & 0xff);
    const fresh = encodeShards(data, 4, 2);
    const made: string[][] = Array.from({ length: 6 }, () => []);
    const parityBuffers = new Set<ArrayBufferLike>();
    const offsets: number[] = [];
    encodeInPieces(data, 4, 2, piece, (pieces, at) => {
      offsets.push(at);
      expect(pieces).toHaveLength(6);
      pieces.forEach((p, s) => {
        expect(p.length).toBeLessThanOrEqual(piece);
        if (s >= 4) parityBuffers.add(p.buffer);
        if (s < 4 && p.buffer !== data.buffer) expect(p.buffer.byteLength).toBeLessThanOrEqual(piece);
        made[s]!.push(hex(p));
      });
    });
    expect(made.map((pieces) => pieces.join(""))).toEqual(fresh.map(hex));
    const shardLength = Math.ceil(length / 4);
    expect(offsets).toEqual(Array.from({ length: Math.ceil(shardLength / piece) }, (_, i) => i * piece));
    expect(parityBuffers.size).toBe(offsets.length > 0 ? 2 : 0);
    parityBuffers.forEach((buffer) => expect(buffer.byteLength).toBeLessThanOrEqual(piece));
  });

  it("refuses a piece that is not a positive whole number", () => {
    for (const piece of [0, -1, 1.5, Number.NaN]) expect(() => encodeInPieces(new Uint8Array(8), 4, 2, piece, () => {})).toThrow("invalid shard piece");
  });
});
