import { gfMul } from "./galois";
import { FunctionBody, I32, OP, SIMD, V128, type WasmFunction, emitModule } from "./wasmEmitter";

// Rows of GF(2^8) products over shards in WebAssembly SIMD, sixteen bytes at a time: a product
// c * x is the XOR of c * (x & 15) and c * (x & 240), each looked up in a 16-entry table by one
// byte shuffle. Several times the rate of the script's 64 K-entry tables, which the cache cannot
// hold. Where WebAssembly or its SIMD is missing (or the content policy forbids compiling it)
// applyRowsKernel declines and the caller computes the rows itself.

// row(tables, inputs, k, out, n): out[p] = XOR over j < k of T_j(in_j[p]) for p < n (a multiple
// of 16), where in_j is the address at inputs + 4j and T_j the two tables at tables + 32j.
function rowFunction(): WasmFunction {
  const [tables, inputs, k, out, n] = [0, 1, 2, 3, 4];
  const body = new FunctionBody(5);
  const p = body.local(I32);
  const j = body.local(I32);
  const t = body.local(I32);
  const acc = body.local(V128);
  const x = body.local(V128);
  const mask = body.local(V128);
  body.i32(0x0f0f0f0f).simd(SIMD.i32x4Splat).set(mask);
  body.i32(0).set(p);
  body.loop(() => {
    body.get(p).get(n).op(OP.i32GeU).op(OP.brIf).op(1);
    body.i32(0).simd(SIMD.i32x4Splat).set(acc);
    body.i32(0).set(j);
    body.loop(() => {
      // x = the sixteen bytes at p of input j; t = input j's tables
      body.get(inputs).get(j).i32(2).op(OP.i32Shl).op(OP.i32Add).memory(OP.i32Load, 2, 0);
      body.get(p).op(OP.i32Add).simdMemory(SIMD.v128Load, 0, 0).set(x);
      body.get(tables).get(j).i32(5).op(OP.i32Shl).op(OP.i32Add).set(t);
      // acc ^= low[x & 15] ^ high[x >> 4]
      body.get(acc);
      body.get(t).simdMemory(SIMD.v128Load, 0, 0).get(x).get(mask).simd(SIMD.v128And).simd(SIMD.i8x16Swizzle);
      body.simd(SIMD.v128Xor);
      body.get(t).simdMemory(SIMD.v128Load, 0, 16).get(x).i32(4).simd(SIMD.i8x16ShrU).simd(SIMD.i8x16Swizzle);
      body.simd(SIMD.v128Xor).set(acc);
      // while (++j < k)
      body.get(j).i32(1).op(OP.i32Add).tee(j).get(k).op(OP.i32LtU).op(OP.brIf).op(0);
    });
    body.get(out).get(p).op(OP.i32Add).get(acc).simdMemory(SIMD.v128Store, 0, 0);
    body.get(p).i32(16).op(OP.i32Add).set(p);
    body.op(OP.br).op(0);
  });
  return { params: [I32, I32, I32, I32, I32], body, exportAs: "row" };
}

// The kernel's memory holds the tables, the input pointers and a piece of every input and output
// (pieces of at most 64 KiB, all of them together at most about 8 MiB), so a shard of any length
// is worked through in pieces.
const MAX_PIECE = 64 * 1024;
const MAX_PIECES_BYTES = 8 * 1024 * 1024;
// The pieces, 2 MiB of tables at most (256 x 256 coefficients) and the input pointers.
const MAX_PAGES = (MAX_PIECES_BYTES + 2 * 1024 * 1024 + 65536) / 65536 + 2;
const align16 = (n: number): number => Math.ceil(n / 16) * 16;

type RowKernel = (tables: number, inputs: number, k: number, out: number, n: number) => void;

let kernel: { memory: WebAssembly.Memory; row: RowKernel } | null | undefined;

function loaded(): { memory: WebAssembly.Memory; row: RowKernel } | null {
  if (kernel === undefined) {
    kernel = null;
    try {
      const bytes = emitModule({ memoryPages: { initial: 1, maximum: MAX_PAGES }, functions: [rowFunction()], data: [] });
      if (typeof WebAssembly !== "undefined" && WebAssembly.validate(bytes)) {
        const exports = new WebAssembly.Instance(new WebAssembly.Module(bytes), {}).exports;
        kernel = { memory: exports.memory as WebAssembly.Memory, row: exports.row as RowKernel };
      }
    } catch {
      // No WebAssembly here, or the content policy forbids compiling it.
    }
  }
  return kernel;
}

// Whether this thread can run the kernel.
export function galoisKernelAvailable(): boolean {
  return loaded() !== null;
}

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
  if (end > MAX_PAGES * 65536) return false;
  if (run.memory.buffer.byteLength < end) {
    try {
      run.memory.grow(Math.ceil(end / 65536) - run.memory.buffer.byteLength / 65536);
    } catch {
      // No memory for it now: the caller's tables do these rows.
      return false;
    }
  }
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
