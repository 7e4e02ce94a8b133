import { FunctionBody, I32, OP, SIMD, V128, type WasmFunction, emitModule } from "./wasmEmitter";

// The WebAssembly module of leafSha256.ts: SHA-256 (FIPS 180-4) of many leaves of one length,
// four at a time in the lanes of i32x4 vectors when the engine has SIMD, one at a time with
// scalar words otherwise and for the leaves left over.
//
// Export `leaves(at, length, count, out)`: the `count` leaves of `length` bytes each, one after
// the other from `at`, get their 32-byte digests one after the other from `out`. The caller's
// bytes and digests live from DATA_OFFSET of the exported memory; below it:
//
//   [0, 1024)     the 64 round constants, each in all four lanes
//   [1024, 1152)  the eight state vectors of four leaves (lane i: leaf i)
//   [1152, 1184)  the eight state words of one leaf
//   [1280, 1792)  per lane, two blocks for the leaf's padded end: its last length % 64 bytes,
//                 0x80, zeros and the length in bits as a big-endian 64-bit number
//
// Words are read big-endian and kept as the engine's own (little-endian) i32 values.

const K = [
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
];
const IV = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];

const ROUND_CONSTANTS = 0;
const STATE4 = 1024;
const STATE1 = 1152;
const TAILS = 1280;
const TAIL_STRIDE = 128;
export const DATA_OFFSET = 4096;
export const PAGE_BYTES = 65_536;
// The memory's bound: room for a 4 MiB leaf and its digest above DATA_OFFSET, or a batch of
// smaller leaves.
const MAX_PAGES = 72;

// Byte order swap of each 32-bit lane, and the lane patterns of a 4 x 4 transpose, as
// i8x16.shuffle indices.
const BSWAP_LANES = [3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12];
const words = (...w: number[]) => w.flatMap((i) => [4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3]);
const LOW_PAIRS = words(0, 4, 1, 5);
const HIGH_PAIRS = words(2, 6, 3, 7);
const LOW_HALVES = words(0, 1, 4, 5);
const HIGH_HALVES = words(2, 3, 6, 7);

// The word operations of the rounds, written once for scalar i32 words and once for i32x4 lanes.
interface Lanes {
  add(f: FunctionBody): void;
  xor(f: FunctionBody): void;
  rotr(f: FunctionBody, x: number, n: number): void;
  shr(f: FunctionBody, x: number, n: number): void;
  ch(f: FunctionBody, e: number, fl: number, g: number): void;
  maj(f: FunctionBody, a: number, b: number, c: number): void;
  roundConstant(f: FunctionBody, t: number): void;
}

const SCALAR: Lanes = {
  add: (f) => f.op(OP.i32Add),
  xor: (f) => f.op(OP.i32Xor),
  rotr: (f, x, n) => f.get(x).i32(n).op(OP.i32Rotr),
  shr: (f, x, n) => f.get(x).i32(n).op(OP.i32ShrU),
  // g ^ (e & (f ^ g))
  ch: (f, e, fl, g) => f.get(g).get(e).get(fl).get(g).op(OP.i32Xor).op(OP.i32And).op(OP.i32Xor),
  // (a & b) | (c & (a | b))
  maj: (f, a, b, c) => f.get(a).get(b).op(OP.i32And).get(c).get(a).get(b).op(OP.i32Or).op(OP.i32And).op(OP.i32Or),
  roundConstant: (f, t) => f.i32(K[t]!),
};

const VECTOR: Lanes = {
  add: (f) => f.simd(SIMD.i32x4Add),
  xor: (f) => f.simd(SIMD.v128Xor),
  rotr: (f, x, n) =>
    f
      .get(x)
      .i32(n)
      .simd(SIMD.i32x4ShrU)
      .get(x)
      .i32(32 - n)
      .simd(SIMD.i32x4Shl)
      .simd(SIMD.v128Or),
  shr: (f, x, n) => f.get(x).i32(n).simd(SIMD.i32x4ShrU),
  // bitselect(f, g, e): f where e has a one, g where it has a zero
  ch: (f, e, fl, g) => f.get(fl).get(g).get(e).simd(SIMD.v128Bitselect),
  // c where a and b differ, a where they agree
  maj: (f, a, b, c) => f.get(c).get(a).get(a).get(b).simd(SIMD.v128Xor).simd(SIMD.v128Bitselect),
  roundConstant: (f, t) => f.i32(0).simdMemory(SIMD.v128Load, 4, ROUND_CONSTANTS + 16 * t),
};

// Σ and σ: three rotations, or two and a shift, folded with xor.
function bigSigma(f: FunctionBody, lanes: Lanes, x: number, r: [number, number, number]): void {
  lanes.rotr(f, x, r[0]);
  lanes.rotr(f, x, r[1]);
  lanes.xor(f);
  lanes.rotr(f, x, r[2]);
  lanes.xor(f);
}

function smallSigma(f: FunctionBody, lanes: Lanes, x: number, r: [number, number, number]): void {
  lanes.rotr(f, x, r[0]);
  lanes.rotr(f, x, r[1]);
  lanes.xor(f);
  lanes.shr(f, x, r[2]);
  lanes.xor(f);
}

// The 64 rounds over the working variables `v` (a..h) and the 16-word schedule window `w`
// (already holding the block's words), the schedule extended in place. The variables are
// renamed rather than moved: returns the locals that hold a..h at the end.
function rounds(f: FunctionBody, lanes: Lanes, v: number[], w: number[], t1: number): number[] {
  let r = [...v];
  for (let t = 0; t < 64; t++) {
    const wt = w[t % 16]!;
    if (t >= 16) {
      f.get(wt);
      smallSigma(f, lanes, w[(t + 1) % 16]!, [7, 18, 3]);
      lanes.add(f);
      f.get(w[(t + 9) % 16]!);
      lanes.add(f);
      smallSigma(f, lanes, w[(t + 14) % 16]!, [17, 19, 10]);
      lanes.add(f);
      f.set(wt);
    }
    const [a, b, c, d, e, fl, g, h] = r as [number, number, number, number, number, number, number, number];
    // t1 = h + Σ1(e) + Ch(e, f, g) + K[t] + W[t]
    f.get(h);
    bigSigma(f, lanes, e, [6, 11, 25]);
    lanes.add(f);
    lanes.ch(f, e, fl, g);
    lanes.add(f);
    lanes.roundConstant(f, t);
    lanes.add(f);
    f.get(wt);
    lanes.add(f);
    f.set(t1);
    // d += t1; h = t1 + Σ0(a) + Maj(a, b, c)
    f.get(d).get(t1);
    lanes.add(f);
    f.set(d);
    f.get(t1);
    bigSigma(f, lanes, a, [2, 13, 22]);
    lanes.add(f);
    lanes.maj(f, a, b, c);
    lanes.add(f);
    f.set(h);
    r = [h, a, b, c, d, e, fl, g];
  }
  return r;
}

// A 32-bit byte swap of the i32 on the stack (wasm has no instruction for it).
function byteSwap32(f: FunctionBody, scratch: number): void {
  f.tee(scratch)
    .i32(8)
    .op(OP.i32Rotr)
    .i32(0xff00ff00 | 0)
    .op(OP.i32And);
  f.get(scratch).i32(8).op(OP.i32Rotl).i32(0x00ff00ff).op(OP.i32And);
  f.op(OP.i32Or);
}

// compress1(p): one block at p into the state at STATE1.
function compress1(): FunctionBody {
  const f = new FunctionBody(1);
  const v = Array.from({ length: 8 }, () => f.local(I32));
  const w = Array.from({ length: 16 }, () => f.local(I32));
  const t1 = f.local(I32);
  const scratch = f.local(I32);
  for (let i = 0; i < 16; i++) {
    f.get(0).memory(OP.i32Load, 0, 4 * i);
    byteSwap32(f, scratch);
    f.set(w[i]!);
  }
  for (let i = 0; i < 8; i++)
    f.i32(0)
      .memory(OP.i32Load, 2, STATE1 + 4 * i)
      .set(v[i]!);
  const out = rounds(f, SCALAR, v, w, t1);
  for (let i = 0; i < 8; i++) {
    f.i32(0);
    f.i32(0)
      .memory(OP.i32Load, 2, STATE1 + 4 * i)
      .get(out[i]!)
      .op(OP.i32Add);
    f.memory(OP.i32Store, 2, STATE1 + 4 * i);
  }
  return f;
}

// Transposes the 4 x 4 words of the vectors in `rows` into `cols` (lane j of row i becomes lane
// i of column j), through the four locals of `tmp`.
function transpose(f: FunctionBody, rows: number[], cols: number[], tmp: number[]): void {
  const [r0, r1, r2, r3] = rows as [number, number, number, number];
  const [t0, t1, t2, t3] = tmp as [number, number, number, number];
  f.get(r0).get(r1).shuffle(LOW_PAIRS).set(t0);
  f.get(r0).get(r1).shuffle(HIGH_PAIRS).set(t1);
  f.get(r2).get(r3).shuffle(LOW_PAIRS).set(t2);
  f.get(r2).get(r3).shuffle(HIGH_PAIRS).set(t3);
  f.get(t0).get(t2).shuffle(LOW_HALVES).set(cols[0]!);
  f.get(t0).get(t2).shuffle(HIGH_HALVES).set(cols[1]!);
  f.get(t1).get(t3).shuffle(LOW_HALVES).set(cols[2]!);
  f.get(t1).get(t3).shuffle(HIGH_HALVES).set(cols[3]!);
}

// Byte swap of each lane of the vector in local `x`, left on the stack.
function byteSwapLanes(f: FunctionBody, x: number): void {
  f.get(x).get(x).shuffle(BSWAP_LANES);
}

// compress4(p0, p1, p2, p3): the block at p_i into lane i of the state at STATE4.
function compress4(): FunctionBody {
  const f = new FunctionBody(4);
  const v = Array.from({ length: 8 }, () => f.local(V128));
  const w = Array.from({ length: 16 }, () => f.local(V128));
  const t1 = f.local(V128);
  const loaded = Array.from({ length: 4 }, () => f.local(V128));
  const tmp = Array.from({ length: 4 }, () => f.local(V128));
  for (let q = 0; q < 4; q++) {
    for (let i = 0; i < 4; i++) {
      f.get(i)
        .simdMemory(SIMD.v128Load, 0, 16 * q)
        .set(loaded[i]!);
      byteSwapLanes(f, loaded[i]!);
      f.set(loaded[i]!);
    }
    transpose(f, loaded, w.slice(4 * q, 4 * q + 4), tmp);
  }
  for (let i = 0; i < 8; i++)
    f.i32(0)
      .simdMemory(SIMD.v128Load, 4, STATE4 + 16 * i)
      .set(v[i]!);
  const out = rounds(f, VECTOR, v, w, t1);
  for (let i = 0; i < 8; i++) {
    f.i32(0);
    f.i32(0)
      .simdMemory(SIMD.v128Load, 4, STATE4 + 16 * i)
      .get(out[i]!)
      .simd(SIMD.i32x4Add);
    f.simdMemory(SIMD.v128Store, 4, STATE4 + 16 * i);
  }
  return f;
}

// pad(tail, length, dst): the padded end of a leaf of `length` bytes whose last length % 64
// bytes start at `tail`, into the two blocks at dst: the first alone when length % 64 < 56.
function pad(): FunctionBody {
  const [tail, length, dst] = [0, 1, 2];
  const f = new FunctionBody(3);
  const rest = f.local(I32);
  const at = f.local(I32);
  const scratch = f.local(I32);
  f.get(dst)
    .i32(0)
    .i32(2 * 64)
    .memoryFill();
  f.get(length).i32(63).op(OP.i32And).set(rest);
  f.get(dst).get(tail).get(rest).memoryCopy();
  f.get(dst).get(rest).op(OP.i32Add).i32(0x80).memory(OP.i32Store8, 0, 0);
  f.get(dst).i32(56).i32(120).get(rest).i32(56).op(OP.i32LtU).op(OP.select).op(OP.i32Add).set(at);
  f.get(at).get(length).i32(29).op(OP.i32ShrU);
  byteSwap32(f, scratch);
  f.memory(OP.i32Store, 0, 0);
  f.get(at).get(length).i32(3).op(OP.i32Shl);
  byteSwap32(f, scratch);
  f.memory(OP.i32Store, 0, 4);
  return f;
}

// True on the stack when the leaf's padded end takes two blocks.
function twoTailBlocks(f: FunctionBody, length: number): void {
  f.get(length).i32(63).op(OP.i32And).i32(56).op(OP.i32GeU);
}

interface Indices {
  compress1: number;
  compress4: number;
  pad: number;
  leaf1: number;
  leaf4: number;
}

// leaf1(at, length, out): one leaf's digest.
function leaf1(ix: Indices): FunctionBody {
  const [at, length, out] = [0, 1, 2];
  const f = new FunctionBody(3);
  const end = f.local(I32);
  const scratch = f.local(I32);
  for (let i = 0; i < 8; i++)
    f.i32(0)
      .i32(IV[i]!)
      .memory(OP.i32Store, 2, STATE1 + 4 * i);
  f.get(at).get(length).i32(~63).op(OP.i32And).op(OP.i32Add).set(end);
  f.loop(() => {
    f.get(at).get(end).op(OP.i32GeU).op(OP.brIf).op(1);
    f.get(at).call(ix.compress1);
    f.get(at).i32(64).op(OP.i32Add).set(at).op(OP.br).op(0);
  });
  f.get(at).get(length).i32(TAILS).call(ix.pad);
  f.i32(TAILS).call(ix.compress1);
  twoTailBlocks(f, length);
  f.when(() => f.i32(TAILS + 64).call(ix.compress1));
  for (let i = 0; i < 8; i++) {
    f.get(out)
      .i32(0)
      .memory(OP.i32Load, 2, STATE1 + 4 * i);
    byteSwap32(f, scratch);
    f.memory(OP.i32Store, 0, 4 * i);
  }
  return f;
}

// leaf4(at, length, out): the digests of four leaves of `length` bytes from `at`.
function leaf4(ix: Indices): FunctionBody {
  const [at, length, out] = [0, 1, 2];
  const f = new FunctionBody(3);
  const p = [at, f.local(I32), f.local(I32), f.local(I32)];
  const end = f.local(I32);
  const state = Array.from({ length: 4 }, () => f.local(V128));
  const digest = Array.from({ length: 4 }, () => f.local(V128));
  const tmp = Array.from({ length: 4 }, () => f.local(V128));
  for (let i = 0; i < 8; i++)
    f.i32(0)
      .i32(IV[i]!)
      .simd(SIMD.i32x4Splat)
      .simdMemory(SIMD.v128Store, 4, STATE4 + 16 * i);
  for (let i = 1; i < 4; i++)
    f.get(p[i - 1]!)
      .get(length)
      .op(OP.i32Add)
      .set(p[i]!);
  f.get(at).get(length).i32(~63).op(OP.i32And).op(OP.i32Add).set(end);
  f.loop(() => {
    f.get(at).get(end).op(OP.i32GeU).op(OP.brIf).op(1);
    for (const pi of p) f.get(pi);
    f.call(ix.compress4);
    for (const pi of p) f.get(pi).i32(64).op(OP.i32Add).set(pi);
    f.op(OP.br).op(0);
  });
  // The loop left each p_i at its leaf's last length % 64 bytes.
  for (let i = 0; i < 4; i++)
    f.get(p[i]!)
      .get(length)
      .i32(TAILS + TAIL_STRIDE * i)
      .call(ix.pad);
  for (let i = 0; i < 4; i++) f.i32(TAILS + TAIL_STRIDE * i);
  f.call(ix.compress4);
  twoTailBlocks(f, length);
  f.when(() => {
    for (let i = 0; i < 4; i++) f.i32(TAILS + TAIL_STRIDE * i + 64);
    f.call(ix.compress4);
  });
  for (let half = 0; half < 2; half++) {
    for (let j = 0; j < 4; j++)
      f.i32(0)
        .simdMemory(SIMD.v128Load, 4, STATE4 + 16 * (4 * half + j))
        .set(state[j]!);
    transpose(f, state, digest, tmp);
    for (let i = 0; i < 4; i++) {
      f.get(out);
      byteSwapLanes(f, digest[i]!);
      f.simdMemory(SIMD.v128Store, 0, 32 * i + 16 * half);
    }
  }
  return f;
}

// leaves(at, length, count, out): groups of four while four remain, then one at a time.
function leaves(ix: Indices, simd: boolean): FunctionBody {
  const [at, length, count, out] = [0, 1, 2, 3];
  const f = new FunctionBody(4);
  if (simd) {
    f.loop(() => {
      f.get(count).i32(4).op(OP.i32LtU).op(OP.brIf).op(1);
      f.get(at).get(length).get(out).call(ix.leaf4);
      f.get(at).get(length).i32(2).op(OP.i32Shl).op(OP.i32Add).set(at);
      f.get(out).i32(128).op(OP.i32Add).set(out);
      f.get(count).i32(4).op(OP.i32Sub).set(count);
      f.op(OP.br).op(0);
    });
  }
  f.loop(() => {
    f.get(count).op(OP.i32Eqz).op(OP.brIf).op(1);
    f.get(at).get(length).get(out).call(ix.leaf1);
    f.get(at).get(length).op(OP.i32Add).set(at);
    f.get(out).i32(32).op(OP.i32Add).set(out);
    f.get(count).i32(1).op(OP.i32Sub).set(count);
    f.op(OP.br).op(0);
  });
  return f;
}

function roundConstantTable(): Uint8Array {
  const table = new Uint8Array(64 * 16);
  const view = new DataView(table.buffer);
  for (let t = 0; t < 64; t++) for (let lane = 0; lane < 4; lane++) view.setUint32(16 * t + 4 * lane, K[t]!, true);
  return table;
}

// The module's bytes, with the four-lane functions when `simd` is true.
export function leafSha256Module(simd: boolean): Uint8Array<ArrayBuffer> {
  const ix: Indices = simd ? { compress1: 0, pad: 1, leaf1: 2, compress4: 3, leaf4: 4 } : { compress1: 0, pad: 1, leaf1: 2, compress4: -1, leaf4: -1 };
  const i32s = (n: number) => Array<number>(n).fill(I32);
  const functions: WasmFunction[] = [
    { params: i32s(1), body: compress1() },
    { params: i32s(3), body: pad() },
    { params: i32s(3), body: leaf1(ix) },
  ];
  if (simd) functions.push({ params: i32s(4), body: compress4() }, { params: i32s(3), body: leaf4(ix) });
  functions.push({ params: i32s(4), body: leaves(ix, simd), exportAs: "leaves" });
  return emitModule({
    memoryPages: { initial: 1, maximum: MAX_PAGES },
    functions,
    data: simd ? [{ offset: ROUND_CONSTANTS, bytes: roundConstantTable() }] : [],
  });
}
