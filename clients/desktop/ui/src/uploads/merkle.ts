import { sha256 } from "@noble/hashes/sha2";
import { bytesToHexString } from "../encoding/hex";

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
// that the encoding worker and the page share them.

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

// Writes the hex text of a 32-byte digest as 64 ASCII bytes at `at` of `out`.
function writeHexAscii(digest: Uint8Array, out: Uint8Array, at: number): void {
  for (let i = 0; i < 32; i++) {
    const b = digest[i]!;
    out[at + 2 * i] = HEX_DIGITS[b >> 4]!;
    out[at + 2 * i + 1] = HEX_DIGITS[b & 15]!;
  }
}

// Folds a level of raw digests to the root by the text rule above, without building strings:
// each parent's 128 input bytes are the two children's hex digits written into one buffer.
function foldDigests(level: Uint8Array[]): Uint8Array {
  if (level.length === 0) return EMPTY_DIGEST;
  const text = new Uint8Array(128);
  let nodes = level;
  while (nodes.length > 1) {
    const next: Uint8Array[] = new Array<Uint8Array>(Math.ceil(nodes.length / 2));
    for (let i = 0; i < nodes.length; i += 2) {
      const left = nodes[i]!;
      writeHexAscii(left, text, 0);
      writeHexAscii(i + 1 < nodes.length ? nodes[i + 1]! : left, text, 64);
      next[i >> 1] = sha256(text);
    }
    nodes = next;
  }
  return nodes[0]!;
}

function leafDigests(data: Uint8Array, leafSize: number): Uint8Array[] {
  if (data.length === 0) return [EMPTY_DIGEST];
  const size = validLeafSize(leafSize);
  const out: Uint8Array[] = new Array<Uint8Array>(Math.ceil(data.length / size));
  for (let at = 0, i = 0; at < data.length; at += size, i++) out[i] = sha256(data.subarray(at, Math.min(at + size, data.length)));
  return out;
}

// A leaf size that is not a positive safe integer is taken as 4096.
export function leafHashes(data: Uint8Array, leafSize: number = DEFAULT_LEAF_SIZE): string[] {
  return leafDigests(data, leafSize).map(bytesToHexString);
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

// The same shard hash with the leaves digested by the platform's SHA-256, many at a time: in a
// browser its digests run on the cryptography threads, several times faster than the script's
// own. The parents (a few percent of the work) are folded here. Without the platform's
// cryptography it is shardHash.
export async function shardHashAsync(data: Uint8Array, leafSize: number = DEFAULT_LEAF_SIZE): Promise<string> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle || data.length === 0) return shardHash(data, leafSize);
  const size = validLeafSize(leafSize);
  const pending: Promise<ArrayBuffer>[] = [];
  for (let at = 0; at < data.length; at += size) pending.push(subtle.digest("SHA-256", data.subarray(at, Math.min(at + size, data.length)) as Uint8Array<ArrayBuffer>));
  const leaves = (await Promise.all(pending)).map((digest) => new Uint8Array(digest));
  return bytesToHexString(foldDigests(leaves));
}
