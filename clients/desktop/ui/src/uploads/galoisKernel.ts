import { gfMul } from "./galois";
import { I32, V128, VOID_BLOCK, type WasmFunction, instantiate, op, wasmModule } from "./wasmModule";

// Rows of GF(2^8) products over shards in WebAssembly SIMD, sixteen bytes at a time: a product
// c * x is the XOR of c * (x & 15) and c * (x & 240), each looked up in a 16-entry table by one
// byte shuffle. Several times the rate of the script's 64 K-entry tables, which the cache cannot
// hold. Where WebAssembly or its SIMD is missing (or the content policy forbids compiling it)
// applyRowsKernel declines and the caller computes the rows itself.

// row(tables, inputs, k, out, n): out[p] = XOR over j < k of T_j(in_j[p]) for p < n (a multiple
// of 16), where in_j is the address at inputs + 4j and T_j the two tables at tables + 32j.
const P_TABLES = 0,
  P_INPUTS = 1,
  P_K = 2,
  P_OUT = 3,
  P_N = 4,
  L_P = 5,
  L_J = 6,
  L_T = 7,
  L_ACC = 8,
  L_X = 9,
  L_MASK = 10;

const get = (local: number): number[] => [op.localGet, local];
const set = (local: number): number[] => [op.localSet, local];
const i32 = (value: number): number[] => [op.i32Const, value];
const simd = (code: number, ...memarg: number[]): number[] => [op.simd, code, ...memarg];
const v128 = (byte: number): number[] => [op.simd, op.v128Const, ...new Array<number>(16).fill(byte)];

const ROW: WasmFunction = {
  name: "row",
  params: [I32, I32, I32, I32, I32],
  locals: [I32, I32, I32, V128, V128, V128],
  body: [
    ...v128(0x0f),
    ...set(L_MASK),
    ...i32(0),
    ...set(L_P),
    op.block,
    VOID_BLOCK,
    op.loop,
    VOID_BLOCK,
    ...get(L_P),
    ...get(P_N),
    op.i32GeU,
    op.brIf,
    1,
    ...v128(0),
    ...set(L_ACC),
    ...i32(0),
    ...set(L_J),
    op.loop,
    VOID_BLOCK,
    // x = the sixteen bytes at p of input j
    ...get(P_INPUTS),
    ...get(L_J),
    ...i32(2),
    op.i32Shl,
    op.i32Add,
    op.i32Load,
    2,
    0,
    ...get(L_P),
    op.i32Add,
    ...simd(op.v128Load, 0, 0),
    ...set(L_X),
    // t = input j's tables
    ...get(P_TABLES),
    ...get(L_J),
    ...i32(5),
    op.i32Shl,
    op.i32Add,
    ...set(L_T),
    // acc ^= low[x & 15] ^ high[x >> 4]
    ...get(L_ACC),
    ...get(L_T),
    ...simd(op.v128Load, 0, 0),
    ...get(L_X),
    ...get(L_MASK),
    ...simd(op.v128And),
    ...simd(op.i8x16Swizzle),
    ...simd(op.v128Xor),
    ...get(L_T),
    ...simd(op.v128Load, 0, 16),
    ...get(L_X),
    ...i32(4),
    ...simd(op.i8x16ShrU),
    ...simd(op.i8x16Swizzle),
    ...simd(op.v128Xor),
    ...set(L_ACC),
    // while (++j < k)
    ...get(L_J),
    ...i32(1),
    op.i32Add,
    op.localTee,
    L_J,
    ...get(P_K),
    op.i32LtU,
    op.brIf,
    0,
    op.end,
    ...get(P_OUT),
    ...get(L_P),
    op.i32Add,
    ...get(L_ACC),
    ...simd(op.v128Store, 0, 0),
    ...get(L_P),
    ...i32(16),
    op.i32Add,
    ...set(L_P),
    op.br,
    0,
    op.end,
    op.end,
  ],
};

type RowKernel = (tables: number, inputs: number, k: number, out: number, n: number) => void;

let kernel: { memory: WebAssembly.Memory; row: RowKernel } | null | undefined;

function loaded(): { memory: WebAssembly.Memory; row: RowKernel } | null {
  if (kernel === undefined) {
    const exports = instantiate(wasmModule([ROW], 1));
    kernel = exports ? { memory: exports.memory as WebAssembly.Memory, row: exports.row as RowKernel } : null;
  }
  return kernel;
}

// Whether this thread can run the kernel.
export function galoisKernelAvailable(): boolean {
  return loaded() !== null;
}

// The kernel's memory holds the tables, the input pointers and a piece of every input and output
// (pieces of at most 64 KiB, all of them together at most about 8 MiB), so a shard of any length
// is worked through in pieces.
const MAX_PIECE = 64 * 1024;
const MAX_PIECES_BYTES = 8 * 1024 * 1024;
const align16 = (n: number): number => Math.ceil(n / 16) * 16;

// outputs[t][b] = XOR over j of rows[t][j] * inputs[j][b] for b < length; false (nothing written)
// where the kernel cannot run here.
export function applyRowsKernel(rows: readonly Uint8Array[], inputs: readonly Uint8Array[], outputs: readonly Uint8Array[], length: number): boolean {
  const k = inputs.length;
  if (length <= 0 || rows.length === 0) return true;
  if (k === 0) return false;
  const run = loaded();
  if (!run) return false;
  const piece = Math.max(16, Math.min(MAX_PIECE, Math.floor(MAX_PIECES_BYTES / (k + rows.length) / 16) * 16));
  const tablesAt = 0;
  const pointersAt = align16(rows.length * k * 32);
  const inputsAt = align16(pointersAt + 4 * k);
  const outputsAt = inputsAt + k * piece;
  const end = outputsAt + rows.length * piece;
  if (run.memory.buffer.byteLength < end) run.memory.grow(Math.ceil(end / 65536) - run.memory.buffer.byteLength / 65536);
  const memory = new Uint8Array(run.memory.buffer);
  const pointers = new Uint32Array(run.memory.buffer, pointersAt, k);
  rows.forEach((row, t) => {
    for (let j = 0; j < k; j++) {
      const c = row[j] ?? 0;
      const at = tablesAt + (t * k + j) * 32;
      for (let x = 0; x < 16; x++) {
        memory[at + x] = gfMul(c, x);
        memory[at + 16 + x] = gfMul(c, x << 4);
      }
    }
  });
  for (let j = 0; j < k; j++) pointers[j] = inputsAt + j * piece;
  for (let at = 0; at < length; at += piece) {
    const n = Math.min(piece, length - at);
    inputs.forEach((input, j) => memory.set(input.subarray(at, at + n), inputsAt + j * piece));
    for (let t = 0; t < rows.length; t++) run.row(tablesAt + t * k * 32, pointersAt, k, outputsAt + t * piece, align16(n));
    outputs.forEach((output, t) => output.set(memory.subarray(outputsAt + t * piece, outputsAt + t * piece + n), at));
  }
  return true;
}
