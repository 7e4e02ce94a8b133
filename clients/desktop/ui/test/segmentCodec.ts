// Test stand-ins for the segment format and the erasure code that the download engine is given:
// the shard hash and Merkle root as the format defines them, segment encryption through
// WebCrypto, and a Reed-Solomon stand-in that decodes only with every data shard present, plus
// the one published 4+2 vector.
import { hmac } from "@noble/hashes/hmac";
import { sha256 } from "@noble/hashes/sha2";
import { bytesToHex, concatBytes, utf8ToBytes } from "@noble/hashes/utils";
import type { SegmentCipher, ShardCodec } from "../src/downloads/codec";

export const sha256Hex = (bytes: Uint8Array): string => bytesToHex(sha256(bytes));

export function merkleRoot(hashes: readonly string[]): string {
  if (hashes.length === 0) return sha256Hex(new Uint8Array(0));
  let level = [...hashes];
  while (level.length > 1) {
    const next: string[] = [];
    for (let i = 0; i < level.length; i += 2) next.push(sha256Hex(utf8ToBytes(level[i]! + (level[i + 1] ?? level[i]!))));
    level = next;
  }
  return level[0]!;
}

export function shardHash(data: Uint8Array): string {
  if (data.length === 0) return merkleRoot([]);
  const leaves: string[] = [];
  for (let at = 0; at < data.length; at += 4096) leaves.push(sha256Hex(data.subarray(at, at + 4096)));
  return merkleRoot(leaves);
}

const hex = (text: string) => Uint8Array.from(text.match(/../g)!.map((b) => parseInt(b, 16)));

// The ten ASCII digits encoded with k = 4, m = 2.
export const DIGITS = Uint8Array.from("0123456789", (c) => c.charCodeAt(0));
export const DIGIT_SHARDS = [hex("303132"), hex("333435"), hex("363738"), hex("390000"), hex("ccc21d"), hex("e76b98")];

// Data shards cut as the erasure code cuts them; parity shards are stand-in bytes that only
// need to differ from each other and from the data.
export function encodeShards(segment: Uint8Array, k = 4, m = 2): Uint8Array[] {
  if (segment.length === DIGITS.length && segment.every((b, i) => b === DIGITS[i])) return DIGIT_SHARDS.map((s) => s.slice());
  const len = Math.ceil(segment.length / k);
  const filled = new Uint8Array(len * k);
  filled.set(segment);
  const out: Uint8Array[] = [];
  for (let i = 0; i < k; i += 1) out.push(filled.slice(i * len, (i + 1) * len));
  for (let j = 0; j < m; j += 1) out.push(filled.slice(0, len).map((b, i) => b ^ (0x5a + j) ^ i));
  return out;
}

function same(a: Uint8Array | null | undefined, b: Uint8Array): boolean {
  return !!a && a.length === b.length && a.every((x, i) => x === b[i]);
}

export function decodeShards(shards: ReadonlyArray<Uint8Array | null>, k: number, m: number, segmentLength: number): Uint8Array | null {
  if (shards.length !== k + m || shards.filter((s) => s !== null).length < k) return null;
  const data = shards.slice(0, k);
  if (data.every((s) => s !== null)) {
    const out = new Uint8Array(segmentLength);
    let at = 0;
    for (const s of data as Uint8Array[]) {
      out.set(s.subarray(0, Math.max(0, Math.min(s.length, segmentLength - at))), at);
      at += s.length;
    }
    return out;
  }
  const vector = shards.every((s, i) => s === null || same(s, DIGIT_SHARDS[i]!));
  if (vector && k === 4 && m === 2 && segmentLength === DIGITS.length) return DIGITS.slice();
  throw new Error("test decoder: only all data shards or the digits vector");
}

export const testCodec: ShardCodec = { shardHash, merkleRoot, decodeShards };

const LABEL = "AES-256-GCM/segment-v2";
const u64 = (n: number) => {
  const out = new Uint8Array(8);
  new DataView(out.buffer).setBigUint64(0, BigInt(n));
  return out;
};

function segmentNonce(key: Uint8Array, nonceBase: Uint8Array, index: number): Uint8Array {
  return hmac(sha256, key, concatBytes(utf8ToBytes(LABEL), nonceBase, u64(index))).slice(0, 12);
}

function segmentAAD(keyHash: string, index: number, planHash: string, chain: Uint8Array): Uint8Array {
  return concatBytes(utf8ToBytes(`${LABEL}:${keyHash.toLowerCase()}:${planHash}:`), u64(index), chain);
}

async function gcm(op: "encrypt" | "decrypt", key: Uint8Array, iv: Uint8Array, aad: Uint8Array, data: Uint8Array): Promise<Uint8Array> {
  const k = await crypto.subtle.importKey("raw", new Uint8Array(key), { name: "AES-GCM" }, false, [op]);
  const params = { name: "AES-GCM", iv: new Uint8Array(iv), additionalData: new Uint8Array(aad), tagLength: 128 };
  return new Uint8Array(await crypto.subtle[op](params, k, new Uint8Array(data)));
}

export const testCipher: SegmentCipher & { encryptSegment: SegmentCipher["decryptSegment"] } = {
  encryptSegment: (plain, key, nonceBase, keyHash, index, planHash, chain) => gcm("encrypt", key, segmentNonce(key, nonceBase, index), segmentAAD(keyHash, index, planHash, chain), plain),
  decryptSegment: (stored, key, nonceBase, keyHash, index, planHash, chain) => gcm("decrypt", key, segmentNonce(key, nonceBase, index), segmentAAD(keyHash, index, planHash, chain), stored),
  segmentPlanHashHex: (keyHash, nonceBase, size, segSize, count) =>
    sha256Hex(concatBytes(utf8ToBytes(`AES-256-GCM/plan-v2:${keyHash.toLowerCase()}:`), nonceBase, u64(size), u64(segSize), u64(Math.max(1, count)))),
  segmentChainNext: (stored, index) => sha256(concatBytes(stored, u64(index))),
};
