// Checking what miners sign: a shard receipt and a batch co-signature.
//
// Receipt signing payload: the receipt's fields expires_at_unix, file_root, intent_id,
// miner_address, miner_public_key, miner_seal (when not empty), sector_commitment, segment_id,
// segment_root, shard_cid (when not empty), shard_hash, shard_id, shard_index, shard_size, user,
// version as one JSON object, keys ascending, no spaces, with Go's HTML-safe string escaping
// (< > & as \u003c \u003e \u0026, U+2028/U+2029 escaped). The signature is 65 bytes r ‖ s ‖ v
// (v 0 or 1) over Keccak-256("\x19Ethereum Signed Message:\n32" ‖ Keccak-256(payload)).
//
// Batch digest (what a miner co-signs for its rows of one intent), Keccak-256 of:
//   "ostrel/storage/receipt-batch" | SHA-256(chain id) | 12 zero bytes | 0x…0A03 (20)
//   | 0x00 0x02 | miner id u32 | intent id (32) | row count u16
//   | per row, sorted by (segment, shard): segment u16 | shard u8 | shard hash (32)
// signed the same EIP-191 way over the 32-byte digest.
import { sha256 } from "@noble/hashes/sha2";
import { addressToBytes } from "../chain/tx/addresses";
import { keccak256, publicKeyAddress, recoverPublicKey } from "../chain/tx/keys";
import { STORAGE_PRECOMPILE_ADDRESS } from "../chain/evm/evm";
import { utf8Bytes } from "../encoding/base64";
import { bytesToHexString, hexStringToBytes } from "../encoding/hex";

export const RECEIPT_BATCH_TAG = "ostrel/storage/receipt-batch";

const PERSONAL_PREFIX = "\x19Ethereum Signed Message:\n32";
const HALF_ORDER = 0x7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0n;

const STRING_FIELDS = ["file_root", "intent_id", "miner_address", "miner_public_key", "sector_commitment", "segment_root", "shard_hash", "shard_id", "user"];
const NUMBER_FIELDS = ["expires_at_unix", "segment_id", "shard_index", "shard_size", "version"];
const OPTIONAL_FIELDS = ["miner_seal", "shard_cid"];

export class ReceiptCheckError extends Error {
  override name = "ReceiptCheckError";
}

function camel(snake: string): string {
  return snake.replace(/_([a-z])/g, (_m, c: string) => c.toUpperCase());
}

function member(receipt: Record<string, unknown>, snake: string): unknown {
  return receipt[snake] ?? receipt[camel(snake)];
}

function goEscape(json: string): string {
  return json.replace(/[<>&\u2028\u2029]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
}

function hex(text: string): string {
  const t = text.trim().toLowerCase();
  return t.startsWith("0x") ? t.slice(2) : t;
}

function intentHex(text: string): string {
  let t = text.trim();
  if (t.startsWith("intent_")) t = t.slice("intent_".length);
  return hex(t);
}

// The bytes the miner signed for this receipt.
export function receiptPayload(receipt: Record<string, unknown>): Uint8Array {
  const fields: Record<string, unknown> = {};
  for (const name of STRING_FIELDS) {
    const v = member(receipt, name);
    fields[name] = typeof v === "string" ? v : "";
  }
  for (const name of NUMBER_FIELDS) {
    const v = member(receipt, name);
    if (v !== undefined && !(typeof v === "number" && Number.isSafeInteger(v))) throw new ReceiptCheckError(`receipt ${name} is not an integer`);
    fields[name] = v ?? 0;
  }
  for (const name of OPTIONAL_FIELDS) {
    const v = member(receipt, name);
    if (typeof v === "string" && v !== "") fields[name] = v;
  }
  const sorted: Record<string, unknown> = {};
  for (const key of Object.keys(fields).sort()) sorted[key] = fields[key];
  return utf8Bytes(goEscape(JSON.stringify(sorted)));
}

export function personalMessageDigest(digest: Uint8Array): Uint8Array {
  const out = new Uint8Array(PERSONAL_PREFIX.length + digest.length);
  out.set(utf8Bytes(PERSONAL_PREFIX), 0);
  out.set(digest, PERSONAL_PREFIX.length);
  return keccak256(out);
}

// The address (lower-case "0x" hex) whose key made a 65-byte signature over the digest.
// A recovery byte of 0/1 (as miners write it) or 27/28 is read; a high s is refused.
export function recoverSignerAddress(digest: Uint8Array, signatureHex: string): string {
  const digits = hex(signatureHex);
  if (!/^[0-9a-f]{130}$/.test(digits)) throw new ReceiptCheckError("signature is not 65 bytes of hex");
  const sig = hexStringToBytes(digits);
  let v = sig[64]!;
  if (v >= 27) v -= 27;
  if (v > 1) throw new ReceiptCheckError("invalid recovery id: must be 0 or 1");
  if (BigInt("0x" + digits.slice(64, 128)) > HALF_ORDER) throw new ReceiptCheckError("signature S value exceeds half curve order (EIP-2)");
  const fixed = sig.slice();
  fixed[64] = v;
  try {
    return publicKeyAddress(recoverPublicKey(digest, fixed)).toLowerCase();
  } catch {
    throw new ReceiptCheckError("signature does not recover to a key");
  }
}

// "0x" and 40 lower-case digits for a hex or bech32 address; the trimmed lower-case text for
// anything else, which then matches no signer.
export function normalizedAddress(text: string): string {
  const t = text.trim();
  if (t === "") return "";
  try {
    const bytes = addressToBytes(t);
    if (bytes.length === 20) return "0x" + bytesToHexString(bytes);
  } catch {
    // not an address
  }
  return t.toLowerCase();
}

export interface ExpectedReceipt {
  intentId: string;
  segmentIndex: number;
  shardIndex: number;
  // The miner the slot is assigned to (hex address); empty when the assignment names none.
  minerAddress: string;
}

// Checks that a receipt is for this intent's slot and signed by the miner it names, which must
// be the assigned miner; gives that miner's address in lower case.
export function verifyMinerReceipt(receiptValue: unknown, expected: ExpectedReceipt): string {
  if (typeof receiptValue !== "object" || receiptValue === null) throw new ReceiptCheckError("receipt is not an object");
  const receipt = receiptValue as Record<string, unknown>;
  const intent = member(receipt, "intent_id");
  if (typeof intent !== "string" || intentHex(intent) !== intentHex(expected.intentId)) {
    throw new ReceiptCheckError(`receipt is for intent ${String(intent)}, not ${expected.intentId}`);
  }
  if (member(receipt, "segment_id") !== expected.segmentIndex || member(receipt, "shard_index") !== expected.shardIndex) {
    throw new ReceiptCheckError(`receipt is for segment ${String(member(receipt, "segment_id"))} shard ${String(member(receipt, "shard_index"))}`);
  }
  const named = member(receipt, "miner_address");
  const claimed = typeof named === "string" ? normalizedAddress(named) : "";
  const assigned = normalizedAddress(expected.minerAddress);
  if (claimed === "" && assigned === "") throw new ReceiptCheckError("receipt names no miner");
  const signature = member(receipt, "signature");
  if (typeof signature !== "string") throw new ReceiptCheckError("receipt carries no signature");
  const signer = recoverSignerAddress(personalMessageDigest(keccak256(receiptPayload(receipt))), signature);
  if (claimed !== "" && signer !== claimed) throw new ReceiptCheckError(`receipt signed by ${signer}, not by the miner it names (${claimed})`);
  if (assigned !== "" && signer !== assigned) throw new ReceiptCheckError(`receipt signed by ${signer}, not by the assigned miner ${assigned}`);
  return signer;
}

export interface BatchDigestRow {
  segmentIndex: number;
  shardIndex: number;
  shardHash: string;
}

function bigEndian(value: number, width: number): Uint8Array {
  const out = new Uint8Array(width);
  let rest = value;
  for (let i = width - 1; i >= 0; i--) {
    out[i] = rest & 0xff;
    rest = Math.floor(rest / 256);
  }
  return out;
}

function bytes32(text: string, what: string): Uint8Array {
  const digits = what === "intent id" ? intentHex(text) : hex(text);
  if (!/^[0-9a-f]{64}$/.test(digits)) throw new ReceiptCheckError(`${what} is not 32 bytes of hex: ${text}`);
  return hexStringToBytes(digits);
}

export function receiptBatchDigest(chainId: string, minerId: number, rows: readonly BatchDigestRow[], intentId: string): Uint8Array {
  const sorted = [...rows].sort((a, b) => a.segmentIndex - b.segmentIndex || a.shardIndex - b.shardIndex);
  const parts: Uint8Array[] = [
    utf8Bytes(RECEIPT_BATCH_TAG),
    sha256(utf8Bytes(chainId)),
    new Uint8Array(12),
    hexStringToBytes(STORAGE_PRECOMPILE_ADDRESS),
    bigEndian(2, 2),
    bigEndian(minerId, 4),
    bytes32(intentId, "intent id"),
    bigEndian(sorted.length, 2),
  ];
  for (const row of sorted) parts.push(bigEndian(row.segmentIndex, 2), bigEndian(row.shardIndex, 1), bytes32(row.shardHash, "shard hash"));
  const total = parts.reduce((n, p) => n + p.length, 0);
  const pre = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    pre.set(p, at);
    at += p.length;
  }
  return keccak256(pre);
}

// The address that co-signed the batch digest.
export function batchSigner(chainId: string, minerId: number, rows: readonly BatchDigestRow[], intentId: string, signatureHex: string): string {
  return recoverSignerAddress(personalMessageDigest(receiptBatchDigest(chainId, minerId, rows, intentId)), signatureHex);
}
