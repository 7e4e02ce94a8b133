import { sha256 } from "@noble/hashes/sha2";
import { bytesToHexString } from "../encoding/hex";
import { MAX_LEAF_BYTES, sharedLeafHasher } from "./leafSha256";

// Shard hashes, segment roots and file roots: Merkle roots whose nodes are SHA-256 digests
// handled as 64 lower-case hexadecimal characters.
//
//   leaf i      := SHA-256 of bytes [i*L, (i+1)*L) of the shard, the last leaf what remains;
//                  no bytes at all give one leaf, SHA-256 of nothing
//   parent(l,r) := SHA-256 of the 128 UTF-8 bytes of the text l followed by r (no separator);
//                  a last node without a partner pairs with itself
//   root        := the single node left; a list of one is its own root, an empty list gives
//                  SHA-256 of nothing
//
// The miner checks every shard it receives against the same rule and the chain stores the
// roots, so every byte here is part of the stored format. The functions are synchronous so
// that the encoding worker and the page share them; the SHA-256 behind them is the WebAssembly
// hasher of leafSha256.ts where the thread can compile it, noble's otherwise.

export const DEFAULT_LEAF_SIZE = 4096;

const HEX_DIGITS = new TextEncoder().encode("0123456789abcdef");
const EMPTY_DIGEST = sha256(new Uint8Array(0));

function validLeafSize(leafSize: number): number {
  return Number.isSafeInteger(leafSize) && leafSize > 0 ? leafSize : DEFAULT_LEAF_SIZE;
}

// The lower-case hex text of SHA-256 of the bytes.
export function sha256HexSync(bytes: Uint8Array): string {
  return bytesToHexString(sha256(bytes));
}

// Writes the hex text of the 32-byte digest at `from` of `digests` as 64 ASCII bytes at `at` of `out`.
function writeHexAscii(digests: Uint8Array, from: number, out: Uint8Array, at: number): void {
  for (let i = 0; i < 32; i++) {
    const b = digests[from + i]!;
    out[at + 2 * i] = HEX_DIGITS[b >> 4]!;
    out[at + 2 * i + 1] = HEX_DIGITS[b & 15]!;
  }
}

// SHA-256 of each `size`-byte piece of `data` (the last what remains; no bytes are one empty
// piece), the 32-byte digests one after the other: by the WebAssembly hasher where this thread
// has one, else by noble.
function digestPieces(data: Uint8Array, size: number): Uint8Array {
  const wasm = size <= MAX_LEAF_BYTES ? sharedLeafHasher() : null;
  if (wasm) return wasm.digests(data, size);
  if (data.length === 0) return EMPTY_DIGEST;
  const out = new Uint8Array(32 * Math.ceil(data.length / size));
  for (let at = 0, i = 0; at < data.length; at += size, i++) out.set(sha256(data.subarray(at, Math.min(at + size, data.length))), 32 * i);
  return out;
}

// Folds a level of raw digests (32 bytes each, one after the other) to the root by the text
// rule above, without building strings: a level's parents' 128-byte texts are the children's
// hex digits written into one buffer, hashed together as equal pieces.
function foldDigests(level: Uint8Array): Uint8Array {
  if (level.length === 0) return EMPTY_DIGEST;
  let nodes = level;
  while (nodes.length > 32) {
    const count = nodes.length / 32;
    const text = new Uint8Array(64 * (count + (count & 1)));
    for (let i = 0; i < count; i += 2) {
      writeHexAscii(nodes, 32 * i, text, 64 * i);
      writeHexAscii(nodes, 32 * (i + 1 < count ? i + 1 : i), text, 64 * i + 64);
    }
    nodes = digestPieces(text, 128);
  }
  return nodes;
}

// The raw 32-byte digests of `data`'s leaves, one after the other (no bytes give one leaf).
export function leafDigests(data: Uint8Array, leafSize: number = DEFAULT_LEAF_SIZE): Uint8Array {
  return digestPieces(data, validLeafSize(leafSize));
}

// The shard hash of a shard whose leaves' raw digests are `digests`, in order (none: the shard
// of no bytes).
export function shardHashOfLeafDigests(digests: Uint8Array): string {
  return bytesToHexString(foldDigests(digests));
}

// A leaf size that is not a positive safe integer is taken as 4096.
export function leafHashes(data: Uint8Array, leafSize: number = DEFAULT_LEAF_SIZE): string[] {
  const digests = leafDigests(data, leafSize);
  return Array.from({ length: digests.length / 32 }, (_, i) => bytesToHexString(digests.subarray(32 * i, 32 * i + 32)));
}

// The hashes are taken as the texts they are: upper-case digits give another root.
export function merkleRoot(hashes: readonly string[]): string {
  if (hashes.length === 0) return bytesToHexString(EMPTY_DIGEST);
  const encoder = new TextEncoder();
  let level = [...hashes];
  while (level.length > 1) {
    const next: string[] = [];
    for (let i = 0; i < level.length; i += 2) {
      const left = level[i]!;
      next.push(bytesToHexString(sha256(encoder.encode(left + (i + 1 < level.length ? level[i + 1]! : left)))));
    }
    level = next;
  }
  return level[0]!;
}

export function shardHash(data: Uint8Array, leafSize: number = DEFAULT_LEAF_SIZE): string {
  return bytesToHexString(foldDigests(leafDigests(data, leafSize)));
}

// The same shard hash, for callers that may wait: where this thread has the WebAssembly hasher it
// is shardHash; else the leaves are digested by the platform's SHA-256, many at a time (in a
// browser its digests run on the cryptography threads, faster than the script's own), and the
// parents folded here. Without either it is shardHash by the script's own SHA-256.
export async function shardHashAsync(data: Uint8Array, leafSize: number = DEFAULT_LEAF_SIZE): Promise<string> {
  const subtle = globalThis.crypto?.subtle;
  const size = validLeafSize(leafSize);
  if (!subtle || data.length === 0 || (size <= MAX_LEAF_BYTES && sharedLeafHasher())) return shardHash(data, size);
  const pending: Promise<ArrayBuffer>[] = [];
  for (let at = 0; at < data.length; at += size) pending.push(subtle.digest("SHA-256", data.subarray(at, Math.min(at + size, data.length)) as Uint8Array<ArrayBuffer>));
  const leaves = new Uint8Array(32 * pending.length);
  (await Promise.all(pending)).forEach((digest, i) => leaves.set(new Uint8Array(digest), 32 * i));
  return bytesToHexString(foldDigests(leaves));
}
