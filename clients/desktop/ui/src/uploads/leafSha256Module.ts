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
//   [1792, 2048)  the 64-word message schedule of one leaf's block
//   [2048, 3072)  the 64-word message schedule of four leaves' blocks (lane i: leaf i)
//   [3072, 3328)  the 64 round constants, one word each
//
// Words are read big-endian and kept as the engine's own (little-endian) i32 values.

const K = [
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
];
const IV = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];

const ROUND_CONSTANTS4 = 0;
const STATE4 = 1024;
const STATE1 = 1152;
const TAILS = 1280;
const TAIL_STRIDE = 128;
const SCHEDULE1 = 1792;
const SCHEDULE4 = 2048;
const ROUND_CONSTANTS1 = 3072;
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
  // The bytes of one word in memory: 4 scalar, 16 for four lanes.
  width: number;
  type: number;
  // Where the 64 round constants lie, one word each.
  constants: number;
  add(f: FunctionBody): void;
  and(f: FunctionBody): void;
  xor(f: FunctionBody): void;
  rotr(f: FunctionBody, x: number, n: number): void;
  shr(f: FunctionBody, x: number, n: number): void;
  ch(f: FunctionBody, e: number, fl: number, g: number): void;
  // A word's load from `offset` past the address on the stack, or its store there (the address,
  // then the word, on the stack).
  load(f: FunctionBody, offset: number): void;
  store(f: FunctionBody, offset: number): void;
}

const SCALAR: Lanes = {
  width: 4,
  type: I32,
  constants: ROUND_CONSTANTS1,
  add: (f) => f.op(OP.i32Add),
  and: (f) => f.op(OP.i32And),
  xor: (f) => f.op(OP.i32Xor),
  rotr: (f, x, n) => f.get(x).i32(n).op(OP.i32Rotr),
  shr: (f, x, n) => f.get(x).i32(n).op(OP.i32ShrU),
  // g ^ (e & (f ^ g))
  ch: (f, e, fl, g) => f.get(g).get(e).get(fl).get(g).op(OP.i32Xor).op(OP.i32And).op(OP.i32Xor),
  load: (f, offset) => f.memory(OP.i32Load, 2, offset),
  store: (f, offset) => f.memory(OP.i32Store, 2, offset),
};

const VECTOR: Lanes = {
  width: 16,
  type: V128,
  constants: ROUND_CONSTANTS4,
  add: (f) => f.simd(SIMD.i32x4Add),
  and: (f) => f.simd(SIMD.v128And),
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
  load: (f, offset) => f.simdMemory(SIMD.v128Load, 4, offset),
  store: (f, offset) => f.simdMemory(SIMD.v128Store, 4, offset),
};

// Σ (three rotations) and σ (two rotations and a shift), folded with xor.
function sigma(f: FunctionBody, lanes: Lanes, x: number, r: [number, number, number], lastShifts: boolean): void {
  lanes.rotr(f, x, r[0]);
  lanes.rotr(f, x, r[1]);
  lanes.xor(f);
  if (lastShifts) lanes.shr(f, x, r[2]);
  else lanes.rotr(f, x, r[2]);
  lanes.xor(f);
}

const bigSigma = (f: FunctionBody, lanes: Lanes, x: number, r: [number, number, number]) => sigma(f, lanes, x, r, false);
const smallSigma = (f: FunctionBody, lanes: Lanes, x: number, r: [number, number, number]) => sigma(f, lanes, x, r, true);

// The rounds run in a loop of this many, unrolled: a multiple of eight, so that the renamed
// working variables are back in their own locals at the end of each pass.
const ROUNDS_PER_PASS = 8;

// One block's compression of the state at `state`, its 16 words already at `schedule` (room for
// all 64). The schedule is extended there first, then the rounds run over the working
// variables in passes of a loop, reading each round's word and constant from memory: few values
// live across a round, so the engine keeps them in registers, and the function stays small.
function compressState(f: FunctionBody, lanes: Lanes, state: number, schedule: number): void {
  const { width } = lanes;
  const at = f.local(I32);
  const x = f.local(lanes.type);
  // W[t] = σ1(W[t - 2]) + W[t - 7] + σ0(W[t - 15]) + W[t - 16], `at` on W[t - 16].
  f.i32(schedule).set(at);
  f.loop(() => {
    f.get(at);
    f.get(at);
    lanes.load(f, 0);
    f.get(at);
    lanes.load(f, width);
    f.set(x);
    smallSigma(f, lanes, x, [7, 18, 3]);
    lanes.add(f);
    f.get(at);
    lanes.load(f, 9 * width);
    lanes.add(f);
    f.get(at);
    lanes.load(f, 14 * width);
    f.set(x);
    smallSigma(f, lanes, x, [17, 19, 10]);
    lanes.add(f);
    lanes.store(f, 16 * width);
    f.get(at).i32(width).op(OP.i32Add).tee(at);
    f.i32(schedule + 48 * width)
      .op(OP.i32LtU)
      .op(OP.brIf)
      .op(0);
  });

  const v = Array.from({ length: 8 }, () => f.local(lanes.type));
  const t1 = f.local(lanes.type);
  let [bc, ab] = [f.local(lanes.type), f.local(lanes.type)];
  for (let i = 0; i < 8; i++) {
    f.i32(0);
    lanes.load(f, state + width * i);
    f.set(v[i]!);
  }
  f.get(v[1]!).get(v[2]!);
  lanes.xor(f);
  f.set(bc);
  // `at`: the first round of the pass times the word's width.
  f.i32(0).set(at);
  f.loop(() => {
    let r = [...v];
    for (let t = 0; t < ROUNDS_PER_PASS; t++) {
      const [a, b, c, d, e, fl, g, h] = r as [number, number, number, number, number, number, number, number];
      // t1 = K[t] + W[t] + h + Ch(e, f, g) + Σ1(e), summed in that order: Σ1(e) is the last
      // ready, so the next round's e waits on two additions after it, not five
      f.get(at);
      lanes.load(f, lanes.constants + width * t);
      f.get(at);
      lanes.load(f, schedule + width * t);
      lanes.add(f);
      f.get(h);
      lanes.add(f);
      lanes.ch(f, e, fl, g);
      lanes.add(f);
      bigSigma(f, lanes, e, [6, 11, 25]);
      lanes.add(f);
      f.tee(t1);
      // d += t1; h = t1 + Σ0(a) + Maj(a, b, c), Maj = b ^ ((a ^ b) & (b ^ c)), the a ^ b kept
      // for the next round's b ^ c
      f.get(d);
      lanes.add(f);
      f.set(d);
      bigSigma(f, lanes, a, [2, 13, 22]);
      f.get(a).get(b);
      lanes.xor(f);
      f.tee(ab).get(bc);
      lanes.and(f);
      f.get(b);
      lanes.xor(f);
      lanes.add(f);
      f.get(t1);
      lanes.add(f);
      f.set(h);
      r = [h, a, b, c, d, e, fl, g];
      [bc, ab] = [ab, bc];
    }
    f.get(at)
      .i32(ROUNDS_PER_PASS * width)
      .op(OP.i32Add)
      .tee(at);
    f.i32(64 * width)
      .op(OP.i32LtU)
      .op(OP.brIf)
      .op(0);
  });
  for (let i = 0; i < 8; i++) {
    f.i32(0).i32(0);
    lanes.load(f, state + width * i);
    f.get(v[i]!);
    lanes.add(f);
    lanes.store(f, state + width * i);
  }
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
  const scratch = f.local(I32);
  for (let i = 0; i < 16; i++) {
    f.i32(0);
    f.get(0).memory(OP.i32Load, 0, 4 * i);
    byteSwap32(f, scratch);
    SCALAR.store(f, SCHEDULE1 + 4 * i);
  }
  compressState(f, SCALAR, STATE1, SCHEDULE1);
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
  const loaded = Array.from({ length: 4 }, () => f.local(V128));
  const tmp = Array.from({ length: 4 }, () => f.local(V128));
  const cols = Array.from({ length: 4 }, () => f.local(V128));
  for (let q = 0; q < 4; q++) {
    for (let i = 0; i < 4; i++) {
      f.get(i)
        .simdMemory(SIMD.v128Load, 0, 16 * q)
        .set(loaded[i]!);
      byteSwapLanes(f, loaded[i]!);
      f.set(loaded[i]!);
    }
    transpose(f, loaded, cols, tmp);
    for (let j = 0; j < 4; j++) {
      f.i32(0).get(cols[j]!);
      VECTOR.store(f, SCHEDULE4 + 16 * (4 * q + j));
    }
  }
  compressState(f, VECTOR, STATE4, SCHEDULE4);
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

// The round constants as little-endian words, each repeated `lanes` times.
function roundConstantTable(lanes: number): Uint8Array {
  const table = new Uint8Array(64 * 4 * lanes);
  const view = new DataView(table.buffer);
  for (let t = 0; t < 64; t++) for (let lane = 0; lane < lanes; lane++) view.setUint32(4 * (lanes * t + lane), K[t]!, true);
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
    data: [{ offset: ROUND_CONSTANTS1, bytes: roundConstantTable(1) }, ...(simd ? [{ offset: ROUND_CONSTANTS4, bytes: roundConstantTable(4) }] : [])],
  });
}
