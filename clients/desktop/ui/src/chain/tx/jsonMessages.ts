// The messages of transactions the gateway builds, in the gateway's JSON form: snake_case keys
// in a fixed order, byte fields as standard base64, the signer as a bech32 account address.
import { base64ToBytes, bytesToBase64 } from "../../encoding/base64";
import { SHARDS_PER_SEGMENT } from "../../lib/storageGeometry";
import { accountBech32, addressToBytes, hexBytes } from "./addresses";
import type { KeyEnvelopeFields } from "./messages";

export const MSG = {
  createIntent: "/zelk.storage.MsgCreateIntent",
  batchCommit: "/zelk.storage.MsgBatchCommit",
  finalize: "/zelk.storage.MsgFinalizeDeal",
  putKeyEnvelope: "/zelk.storage.MsgPutKeyEnvelope",
  registerEncryptionKey: "/zelk.agentkey.v1.MsgRegisterEncryptionKey",
  registerAgentKey: "/zelk.agentkey.v1.MsgRegisterAgentKey",
  appendRecord: "/zelk.storage.MsgAppendRecord",
  transferIntent: "/zelk.storage.MsgTransferIntent",
  transferIntentWithSig: "/zelk.storage.MsgTransferIntentWithSig",
  revokeShare: "/zelk.storage.MsgRevokeShare",
  createUploadSession: "/zelk.storage.MsgCreateUploadSession",
  closeUploadSession: "/zelk.storage.MsgCloseUploadSession",
  reassign: "/zelk.storage.MsgReassignShards",
  terminateDeal: "/zelk.storage.MsgTerminateDeal",
} as const;

export const LEAF_SIZE = 4096;
export const MAX_RECEIPTS_PER_COMMIT = 128;

export interface JsonMessage {
  type_url: string;
  value: string;
}

function jsonMessage(typeUrl: string, value: Record<string, unknown>): JsonMessage {
  return { type_url: typeUrl, value: JSON.stringify(value) };
}

function b64(bytes: Uint8Array): string {
  return bytesToBase64(bytes);
}

function idB64(id: string): string {
  return b64(hexBytes(id, 32));
}

export interface CreateIntentRecord {
  master: string;
  fileName: string;
  fileRoot: string;
  fileSize: number;
  lockedFee: string;
  segmentSize: number;
  segmentRoots: string[];
  shardHashes: string[][];
  durationSeconds: number;
  deadlineUnix: number;
  autoFinalize?: unknown;
  sessionId?: string;
  collectionId?: string;
  encryption?: { keyHash: string; keyEnvelopeId?: string; nonceBase64?: string };
}

function decodesTo32(text: string): boolean {
  try {
    return base64ToBytes(text).length === 32;
  } catch {
    return false;
  }
}

export function msgCreateIntent(r: CreateIntentRecord): JsonMessage {
  const n = r.segmentRoots.length;
  if (r.shardHashes.length !== n || r.shardHashes.some((list) => !Array.isArray(list) || list.length !== SHARDS_PER_SEGMENT)) {
    throw new Error(`shardHashes must carry exactly ${SHARDS_PER_SEGMENT} hashes for each of the ${n} segments (the 4+2 layout)`);
  }
  if (r.encryption?.nonceBase64 !== undefined) {
    try {
      base64ToBytes(r.encryption.nonceBase64);
    } catch {
      throw new Error("encryption nonceBase64 is not valid base64");
    }
  }
  const segments = r.segmentRoots.map((root, i) => ({
    size: Math.min(r.segmentSize, Math.max(0, r.fileSize - i * r.segmentSize)),
    root: idB64(root),
  }));
  const value: Record<string, unknown> = {
    signer: accountBech32(r.master),
    file_name: r.fileName,
    file_root: idB64(r.fileRoot),
    file_size: r.fileSize,
    locked_fee: r.lockedFee,
    segments,
    leaf_size: LEAF_SIZE,
    shard_hashes: r.shardHashes.flat().map(idB64),
    duration_seconds: r.durationSeconds,
    deadline_unix: r.deadlineUnix,
    auto_finalize: r.autoFinalize === true,
  };
  if (r.sessionId) value.session_id = idB64(r.sessionId);
  if (r.collectionId) value.collection_id = idB64(r.collectionId);
  if (r.encryption) {
    const keyHash = idB64(r.encryption.keyHash);
    const encryption: Record<string, unknown> = {
      algorithm_id: 1,
      key_envelope_id: r.encryption.keyEnvelopeId ? idB64(r.encryption.keyEnvelopeId) : keyHash,
      key_hash: keyHash,
    };
    const nonce = r.encryption.nonceBase64;
    if (nonce !== undefined && decodesTo32(nonce)) encryption.content_hash = nonce;
    value.encryption = encryption;
  }
  return jsonMessage(MSG.createIntent, value);
}

export interface ReceiptInput {
  miner_id: unknown;
  segment_index: unknown;
  shard_index: unknown;
  shard_hash: string;
}

export interface MinerSignatureInput {
  miner_id: unknown;
  signature: string;
}

function describeCount(list: unknown): string {
  return Array.isArray(list) ? String(list.length) : typeof list;
}

function positiveMinerId(value: unknown, what: string): number {
  const n = typeof value === "string" && /^\d+$/.test(value) ? Number(value) : value;
  if (typeof n !== "number" || !Number.isInteger(n) || n < 1 || n > 4_294_967_295) {
    throw new Error(`${what} miner_id must be a positive uint32, got ${String(value)}`);
  }
  return n;
}

function slotIndex(value: unknown, what: string): number {
  if (typeof value !== "number" || !Number.isSafeInteger(value) || value < 0) {
    throw new Error(`${what} must be a non-negative integer, got ${String(value)}`);
  }
  return value;
}

export function msgBatchCommit(master: string, intentId: string, receipts: unknown, signatures: unknown): JsonMessage {
  const inRange = (list: unknown) => Array.isArray(list) && list.length >= 1 && list.length <= MAX_RECEIPTS_PER_COMMIT;
  if (!inRange(receipts)) throw new Error(`batch commit needs 1..${MAX_RECEIPTS_PER_COMMIT} receipts, got ${describeCount(receipts)}`);
  if (!inRange(signatures)) throw new Error(`batch commit needs 1..${MAX_RECEIPTS_PER_COMMIT} miner signatures, got ${describeCount(signatures)}`);
  const withReceipts = new Set<number>();
  const rows = (receipts as ReceiptInput[]).map((r, i) => {
    const minerId = positiveMinerId(r?.miner_id, `receipt ${i}`);
    withReceipts.add(minerId);
    return {
      miner_id: minerId,
      segment_index: slotIndex(r.segment_index, `receipt ${i} segment_index`),
      shard_index: slotIndex(r.shard_index, `receipt ${i} shard_index`),
      shard_hash: idB64(String(r.shard_hash)),
    };
  });
  const signed = new Set<number>();
  const sigs = (signatures as MinerSignatureInput[]).map((s, i) => {
    const minerId = positiveMinerId(s?.miner_id, `signature ${i}`);
    if (signed.has(minerId)) throw new Error(`signature ${i}: duplicate signature for miner ${minerId}`);
    signed.add(minerId);
    if (!withReceipts.has(minerId)) throw new Error(`signature ${i}: miner ${minerId} has no receipts`);
    const hex = String(s.signature ?? "").trim();
    const digits = hex.startsWith("0x") || hex.startsWith("0X") ? hex.slice(2) : hex;
    if (!/^[0-9a-fA-F]{130}$/.test(digits)) throw new Error(`signature ${i} signature must be 65 bytes of hex (0x + 130 hex chars)`);
    return { miner_id: minerId, signature: b64(hexBytes(digits.toLowerCase(), 65)) };
  });
  for (const id of withReceipts) if (!signed.has(id)) throw new Error(`batch commit: missing signature for miner ${id}`);
  return jsonMessage(MSG.batchCommit, { signer: accountBech32(master), intent_id: idB64(intentId), receipts: rows, signatures: sigs });
}

export function msgFinalize(master: string, intentId: string): JsonMessage {
  return jsonMessage(MSG.finalize, { signer: accountBech32(master), intent_id: idB64(intentId) });
}

export function msgTerminateDealJson(master: string, intentId: string): JsonMessage {
  return jsonMessage(MSG.terminateDeal, { signer: accountBech32(master), intent_id: idB64(intentId) });
}

export function msgReassignShards(master: string, intentId: string): JsonMessage {
  return jsonMessage(MSG.reassign, { signer: accountBech32(master), intent_id: idB64(intentId) });
}

export function msgTransferIntent(master: string, intentId: string, newOwner: string): JsonMessage {
  return jsonMessage(MSG.transferIntent, { signer: accountBech32(master), intent_id: idB64(intentId), new_owner: b64(addressToBytes(newOwner)) });
}

export interface KeyEnvelopeJsonRecord extends KeyEnvelopeFields {
  master: string;
  // 65 bytes of hexadecimal.
  signature: string;
}

export function msgPutKeyEnvelopeJson(r: KeyEnvelopeJsonRecord): JsonMessage {
  const value: Record<string, unknown> = {
    signer: accountBech32(r.master),
    intent_id: idB64(r.intentId),
    recipient: b64(r.recipient),
    recipient_type: r.recipientType,
    algorithm: r.algorithm,
    encrypted_data_key: b64(r.encryptedDataKey),
    data_key_hash: b64(r.dataKeyHash),
    nonce: b64(r.nonce),
    listing_id: r.listingId ?? "",
    key_epoch: r.keyEpoch ?? 0,
    expires_at: r.expiresAt === undefined ? 0 : Number(r.expiresAt),
    signature: b64(hexBytes(r.signature, 65)),
  };
  if (r.ephemeralPublicKey && r.ephemeralPublicKey.length > 0) value.ephemeral_public_key = b64(r.ephemeralPublicKey);
  if (r.salt && r.salt.length > 0) value.salt = b64(r.salt);
  if (r.deliverer && r.deliverer.length > 0 && r.deliverer.some((b) => b !== 0)) value.deliverer = b64(r.deliverer);
  return jsonMessage(MSG.putKeyEnvelope, value);
}

export function msgAppendRecordJson(master: string, collectionId: string, intentId: string, options: { kind?: string; key?: string; parentRecord?: string; manifestRoot?: string } = {}): JsonMessage {
  const value: Record<string, unknown> = {
    signer: accountBech32(master),
    collection_id: idB64(collectionId),
    intent_id: idB64(intentId),
    kind: options.kind ?? "",
    key: options.key ?? "",
  };
  if (options.parentRecord) value.parent_record = idB64(options.parentRecord);
  // Required by the module; all zero stands for none.
  value.manifest_root = idB64(options.manifestRoot || "0".repeat(64));
  return jsonMessage(MSG.appendRecord, value);
}
