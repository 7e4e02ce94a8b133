import { applyRowsKernel, galoisKernelAvailable } from "./galoisKernel";
import { gfMul } from "./galois";

// A pseudo-random byte stream (xorshift), so that every case has its own data.
function bytes(length: number, seed: number): Uint8Array {
  const out = new Uint8Array(length);
  let s = seed * 2654435761 + 1;
  for (let i = 0; i < length; i++) {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    out[i] = s & 0xff;
  }
  return out;
}

// Byte by byte, with the field's own multiplication.
function reference(rows: Uint8Array[], inputs: Uint8Array[], length: number): Uint8Array[] {
  return rows.map((row) => {
    const out = new Uint8Array(length);
    for (let b = 0; b < length; b++) {
      let acc = 0;
      inputs.forEach((input, j) => (acc ^= gfMul(row[j]!, input[b]!)));
      out[b] = acc;
    }
    return out;
  });
}

describe("the SIMD rows kernel", () => {
  it("runs in this engine", () => {
    expect(galoisKernelAvailable()).toBe(true);
  });

  // Lengths around the 16-byte step and the 64 KiB piece; k and rows up to where the pieces
  // shrink below 64 KiB (8 MiB shared by every input and output).
  it.each([
    [4, 2, 1],
    [4, 2, 15],
    [4, 2, 16],
    [4, 2, 17],
    [4, 2, 4096],
    [4, 2, 65536 - 1],
    [4, 2, 65536 + 17],
    [4, 2, 3 * 65536],
    [1, 1, 33],
    [3, 4, 1000],
    [10, 4, 70001],
    [130, 2, 63536 * 2 + 5],
  ])("gives the field's products for k=%i, %i rows, %i bytes", (k, rowCount, length) => {
    const inputs = Array.from({ length: k }, (_, j) => bytes(length, 7 + j));
    // Coefficients 0 and 1 among them, the others spread over the field.
    const rows = Array.from({ length: rowCount }, (_, t) => Uint8Array.from({ length: k }, (_, j) => (t === 0 && j === 0 ? 0 : t === 0 && j === 1 ? 1 : (37 * t + 101 * j + 3) % 256)));
    const outputs = rows.map(() => new Uint8Array(length).fill(0xaa));
    expect(applyRowsKernel(rows, inputs, outputs, length)).toBe(true);
    const want = reference(rows, inputs, length);
    outputs.forEach((out, t) => expect(Buffer.from(out).equals(Buffer.from(want[t]!))).toBe(true));
  });

  it("writes only the first `length` bytes of longer outputs and reads inputs at their offsets", () => {
    const backing = bytes(5000, 3);
    const inputs = [backing.subarray(1, 1201), backing.subarray(1300, 2500)];
    const rows = [Uint8Array.of(5, 9)];
    const out = new Uint8Array(1300).fill(0x55);
    expect(applyRowsKernel(rows, inputs, [out], 1200)).toBe(true);
    expect(Buffer.from(out.subarray(0, 1200)).equals(Buffer.from(reference(rows, inputs, 1200)[0]!))).toBe(true);
    expect([...out.subarray(1200)].every((b) => b === 0x55)).toBe(true);
  });

  it("has nothing to do for no bytes or no rows, and declines without inputs or beyond its memory", () => {
    expect(applyRowsKernel([], [new Uint8Array(4)], [], 4)).toBe(true);
    expect(applyRowsKernel([Uint8Array.of(1)], [new Uint8Array(0)], [new Uint8Array(0)], 0)).toBe(true);
    expect(applyRowsKernel([new Uint8Array(0)], [], [new Uint8Array(4)], 4)).toBe(false);
    // More coefficients than any erasure geometry has: the caller's own tables do it.
    const wide = Array.from({ length: 300 }, () => new Uint8Array(300).fill(1));
    expect(applyRowsKernel(wide, wide, [new Uint8Array(300)], 300)).toBe(false);
  });
});

describe("without WebAssembly", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it("declines, and the erasure code gives the same shards by the script's tables", async () => {
    const data = bytes(100_003, 11);
    const { encodeShards: withKernel } = await import("./erasure");
    const expected = withKernel(data, 4, 2);
    vi.resetModules();
    vi.stubGlobal("WebAssembly", undefined);
    const kernel = await import("./galoisKernel");
    const { encodeShards } = await import("./erasure");
    expect(kernel.galoisKernelAvailable()).toBe(false);
    expect(kernel.applyRowsKernel([Uint8Array.of(3)], [new Uint8Array(16)], [new Uint8Array(16)], 16)).toBe(false);
    const shards = encodeShards(data, 4, 2);
    shards.forEach((shard, i) => expect(Buffer.from(shard).equals(Buffer.from(expected[i]!))).toBe(true));
  });
});
