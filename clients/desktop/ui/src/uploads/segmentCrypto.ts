import { bytesToHexString } from "../encoding/hex";
import { concatBytes } from "../keys/keyBytes";

// Segment encryption of a private file ("AES-256-GCM/segment-v2"): each plaintext segment is
// sealed with AES-256-GCM under the file's data key and stored as ciphertext followed by the
// 16-byte tag.
//
//   key hash    := hex SHA-256(data key)
//   plan hash   := hex SHA-256("AES-256-GCM/plan-v2:" key hash ":" || nonce base (32) ||
//                  u64be(plaintext file size) || u64be(plaintext segment size) ||
//                  u64be(max(1, segment count)))
//   nonce(i)    := first 12 bytes of HMAC-SHA-256_{data key}("AES-256-GCM/segment-v2" ||
//                  nonce base || u64be(i))
//   aad(i)      := "AES-256-GCM/segment-v2:" key hash ":" plan hash ":" || u64be(i) || chain(i)
//   chain(0)    := 32 zero bytes
//   chain(i+1)  := SHA-256(stored segment i || u64be(i))
//
// Segments are therefore sealed strictly in index order, and a segment opens only at its own
// index, under its own plan and after its own predecessor. The same inputs give the same bytes,
// which a resumed upload relies on to rebuild its chain.

export const SEGMENT_ALGORITHM = "AES-256-GCM/segment-v2";
export const PLAN_LABEL = "AES-256-GCM/plan-v2";
export const SEGMENT_NONCE_BYTES = 12;

export { concatBytes };

const utf8 = (text: string) => new TextEncoder().encode(text);

export function uint64be(value: number | bigint): Uint8Array<ArrayBuffer> {
  const v = BigInt(value);
  if (v < 0n || v >= 1n << 64n) throw new Error(`value ${String(value)} does not fit in uint64`);
  const out = new Uint8Array(8);
  new DataView(out.buffer).setBigUint64(0, v);
  return out;
}

// WebCrypto takes views of plain ArrayBuffers (it copies what it reads); a view of another kind
// of buffer is copied into one first.
function own(bytes: Uint8Array): Uint8Array<ArrayBuffer> {
  return bytes.buffer instanceof ArrayBuffer ? (bytes as Uint8Array<ArrayBuffer>) : new Uint8Array(bytes);
}

export async function sha256Bytes(bytes: Uint8Array): Promise<Uint8Array<ArrayBuffer>> {
  return new Uint8Array(await crypto.subtle.digest("SHA-256", own(bytes)));
}

// One AES-GCM operation with a raw key, a 12-byte IV and a 128-bit tag after the ciphertext.
async function gcm(usage: "encrypt" | "decrypt", key: Uint8Array, iv: Uint8Array, bytes: Uint8Array, additionalData: Uint8Array): Promise<Uint8Array<ArrayBuffer>> {
  const cryptoKey = await crypto.subtle.importKey("raw", own(key), { name: "AES-GCM" }, false, [usage]);
  const params: AesGcmParams = { name: "AES-GCM", iv: own(iv), additionalData: own(additionalData), tagLength: 128 };
  const out = usage === "encrypt" ? await crypto.subtle.encrypt(params, cryptoKey, own(bytes)) : await crypto.subtle.decrypt(params, cryptoKey, own(bytes));
  return new Uint8Array(out);
}

// Plain AES-GCM with a raw key and a 128-bit tag appended to the ciphertext; decrypt fails with
// the platform's decryption error when the tag does not verify.
export const aesGcm = {
  encrypt: (key: Uint8Array, iv: Uint8Array, plaintext: Uint8Array, additionalData: Uint8Array) => gcm("encrypt", key, iv, plaintext, additionalData),
  decrypt: (key: Uint8Array, iv: Uint8Array, ciphertext: Uint8Array, additionalData: Uint8Array) => gcm("decrypt", key, iv, ciphertext, additionalData),
};

export async function keyHashHex(dataKey: Uint8Array): Promise<string> {
  return bytesToHexString(await sha256Bytes(dataKey));
}

export async function segmentPlanHashHex(keyHash: string, nonceBase: Uint8Array, fileSize: number, segmentSize: number, segmentCount: number): Promise<string> {
  const digest = await sha256Bytes(concatBytes(utf8(`${PLAN_LABEL}:${keyHash.toLowerCase()}:`), nonceBase, uint64be(fileSize), uint64be(segmentSize), uint64be(Math.max(1, segmentCount))));
  return bytesToHexString(digest);
}

export async function segmentNonce(dataKey: Uint8Array, nonceBase: Uint8Array, segmentIndex: number): Promise<Uint8Array<ArrayBuffer>> {
  const key = await crypto.subtle.importKey("raw", own(dataKey), { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
  const mac = await crypto.subtle.sign("HMAC", key, concatBytes(utf8(SEGMENT_ALGORITHM), nonceBase, uint64be(segmentIndex)));
  return new Uint8Array(mac, 0, SEGMENT_NONCE_BYTES).slice();
}

export function segmentAAD(keyHash: string, segmentIndex: number, planHash: string, previousChain: Uint8Array): Uint8Array<ArrayBuffer> {
  return concatBytes(utf8(`${SEGMENT_ALGORITHM}:${keyHash.toLowerCase()}:${planHash}:`), uint64be(segmentIndex), previousChain);
}

// The chain value of the segment after `segmentIndex`, from this segment's stored bytes.
export async function segmentChainNext(storedSegment: Uint8Array, segmentIndex: number): Promise<Uint8Array<ArrayBuffer>> {
  return sha256Bytes(concatBytes(storedSegment, uint64be(segmentIndex)));
}

// The chain value before segment 0.
export function initialSegmentChain(): Uint8Array<ArrayBuffer> {
  return new Uint8Array(32);
}

// What seals or opens one segment, after its bytes: data key, nonce base, key hash, segment
// index, plan hash and the chain value the segment before it left.
export type SegmentSealing = [dataKey: Uint8Array, nonceBase: Uint8Array, keyHash: string, segmentIndex: number, planHash: string, previousChain: Uint8Array];

// The IV and additional data of a segment. The data key and nonce base are 32 bytes; WebCrypto
// would take a 16- or 24-byte key as AES-128 or AES-192 without a word, so a key of another
// length is refused here.
async function sealingOf([dataKey, nonceBase, keyHash, segmentIndex, planHash, previousChain]: SegmentSealing): Promise<{ iv: Uint8Array; aad: Uint8Array }> {
  if (dataKey.length !== 32) throw new Error(`segment data key must be 32 bytes, got ${dataKey.length}`);
  if (nonceBase.length !== 32) throw new Error(`segment nonce base must be 32 bytes, got ${nonceBase.length}`);
  return { iv: await segmentNonce(dataKey, nonceBase, segmentIndex), aad: segmentAAD(keyHash, segmentIndex, planHash, previousChain) };
}

// Ciphertext followed by the 16-byte tag.
export async function encryptSegment(plaintext: Uint8Array, ...sealing: SegmentSealing): Promise<Uint8Array<ArrayBuffer>> {
  const { iv, aad } = await sealingOf(sealing);
  return aesGcm.encrypt(sealing[0], iv, plaintext, aad);
}

// Fails with the platform's decryption error when the tag does not verify.
export async function decryptSegment(storedSegment: Uint8Array, ...sealing: SegmentSealing): Promise<Uint8Array<ArrayBuffer>> {
  const { iv, aad } = await sealingOf(sealing);
  return aesGcm.decrypt(sealing[0], iv, storedSegment, aad);
}
