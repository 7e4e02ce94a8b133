import { DATA_OFFSET, PAGE_BYTES, leafSha256Module } from "./leafSha256Module";

// SHA-256 of each equal piece of a byte string, synchronously, by a WebAssembly module built
// here at run time (leafSha256Module.ts): four pieces at a time in SIMD lanes where the engine
// has them. The bytes are copied into the module's memory a few MiB at a time, so the memory
// stays bounded whatever the input's length.
//
// Where WebAssembly cannot be compiled (an engine without it, or a content policy without
// 'wasm-unsafe-eval'), sharedLeafHasher() is null from its first call on and the callers keep
// their own SHA-256.

export type LeafHasherPath = "wasm-simd" | "wasm";

export interface LeafHasher {
  readonly path: LeafHasherPath;
  // The digests of `data`'s pieces of `size` bytes (the last what remains; no bytes at all are
  // one empty piece), 32 bytes each, one after the other. `size` is a positive integer of at
  // most MAX_LEAF_BYTES.
  digests(data: Uint8Array, size: number): Uint8Array;
}

// The longest piece the module takes (its memory's bound holds one with its digest); callers
// hash longer ones themselves.
export const MAX_LEAF_BYTES = 4 * 1_048_576;
// The bytes copied in at a time (at least one whole piece).
const BATCH_BYTES = 2 * 1_048_576;

interface Exports {
  memory: WebAssembly.Memory;
  leaves(at: number, length: number, count: number, out: number): void;
}

// Whether the engine takes the four-lane module.
function hasSimd(): boolean {
  try {
    return WebAssembly.validate(leafSha256Module(true));
  } catch {
    return false;
  }
}

export function createLeafHasher(simd: boolean): LeafHasher {
  const instance = new WebAssembly.Instance(new WebAssembly.Module(leafSha256Module(simd)), {});
  const exports = instance.exports as unknown as Exports;
  const path: LeafHasherPath = simd ? "wasm-simd" : "wasm";

  const reserve = (bytes: number): Uint8Array => {
    const pages = Math.ceil((DATA_OFFSET + bytes) / PAGE_BYTES);
    const have = exports.memory.buffer.byteLength / PAGE_BYTES;
    if (pages > have) exports.memory.grow(pages - have);
    return new Uint8Array(exports.memory.buffer);
  };

  return {
    path,
    digests(data, size) {
      if (!Number.isSafeInteger(size) || size <= 0 || size > MAX_LEAF_BYTES) throw new RangeError("leaf size out of range");
      const total = Math.max(1, Math.ceil(data.length / size));
      const perBatch = Math.min(total, Math.max(1, Math.floor(BATCH_BYTES / (size + 32))));
      const digestsAt = DATA_OFFSET + perBatch * size;
      const memory = reserve(perBatch * size + 32 * perBatch);
      const out = new Uint8Array(32 * total);
      for (let first = 0; first < total; first += perBatch) {
        const bytes = data.subarray(first * size, Math.min(data.length, (first + perBatch) * size));
        memory.set(bytes, DATA_OFFSET);
        const whole = Math.floor(bytes.length / size);
        const rest = bytes.length - whole * size;
        exports.leaves(DATA_OFFSET, size, whole, digestsAt);
        const count = whole + (rest > 0 || bytes.length === 0 ? 1 : 0);
        if (count > whole) exports.leaves(DATA_OFFSET + whole * size, rest, 1, digestsAt + 32 * whole);
        out.set(memory.subarray(digestsAt, digestsAt + 32 * count), 32 * first);
      }
      return out;
    },
  };
}

let shared: LeafHasher | null | undefined;

// This thread's hasher, built on the first call; null when WebAssembly is not to be had here.
export function sharedLeafHasher(): LeafHasher | null {
  if (shared !== undefined) return shared;
  try {
    shared = typeof WebAssembly === "object" ? createLeafHasher(hasSimd()) : null;
  } catch {
    shared = null;
  }
  return shared;
}

// Which SHA-256 the shard hashes of this thread use: "wasm-simd", "wasm" or "script" (the
// platform's and the script's own).
export function leafHashPath(): LeafHasherPath | "script" {
  return sharedLeafHasher()?.path ?? "script";
}
