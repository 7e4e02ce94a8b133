import { aesGcmOpenOrRefuse, aesGcmSeal } from "./aesGcm";
import { ecdhSharedSecret, encryptionPublicKeyFromPrivateKey, normalizeEncryptionPublicKey } from "./curve";
import { deriveAddressWrapKey } from "./derivation";
import { fromBase64, hexToBytes, isHexOfLength, randomBytes, stripHexPrefix, toBase64 } from "./keyBytes";
import { bytesToHexString } from "../encoding/hex";
import { KeyError } from "./keyError";

// Key envelopes: a file's 32-byte data key wrapped under AES-256-GCM for one reader.

export const KEY_WRAP_ALGORITHM = "AES-256-GCM/key-wrap-v1";
export const ECDH_WRAP_ALGORITHM = "AES-256-GCM/ecdh-wrap-v1";
export const SHARE_WRAP_ALGORITHM = "AES-256-GCM/share-wrap-v1";

export type RecipientType = "owner" | "agent" | "address" | "share" | "passcode";

export const RECIPIENT_TYPE_NUMERIC: Readonly<Record<RecipientType, number>> = { owner: 1, address: 2, agent: 3, passcode: 4, share: 5 };

export function recipientTypeNumber(type: string): number {
  const n = (RECIPIENT_TYPE_NUMERIC as Record<string, number | undefined>)[type];
  if (n === undefined) throw new KeyError(`unknown recipient type: ${type}`);
  return n;
}

export interface ShareKdf {
  name: string;
  salt: string;
  memory_kib: number;
  iterations: number;
  parallelism: number;
}

export interface EnvelopeRecord {
  intentId: string;
  owner: string;
  recipient: string;
  recipientType: string;
  algorithm: string;
  encryptedDataKey: string;
  nonce: string;
  dataKeyHash: string;
  chainId: string;
  keyEpoch: number;
  expiresAtUnix: number;
  listingId?: string;
  kdf?: ShareKdf;
  ephemeralPublicKey?: string;
  salt?: string;
}

// An envelope as the gateway lists it, fields read snake_case first, then camelCase.
export interface ChainEnvelope {
  recipient: string;
  recipientType: string;
  algorithm: string;
  encryptedDataKey: string;
  nonce: string;
  dataKeyHash: string;
  kdfSalt: string;
  kdfIterations: number;
  ephemeralPublicKey: string;
  salt: string;
  revoked: boolean;
}

function requireDataKey(dataKey: Uint8Array): void {
  if (dataKey.length !== 32) throw new KeyError("data key must be 32 bytes");
}

export async function hashDataKey(dataKey: Uint8Array): Promise<string> {
  requireDataKey(dataKey);
  return bytesToHexString(new Uint8Array(await crypto.subtle.digest("SHA-256", new Uint8Array(dataKey))));
}

export async function verifyDataKey(dataKey: Uint8Array, hash: string): Promise<boolean> {
  if (dataKey.length !== 32 || hash === "") return false;
  return (await hashDataKey(dataKey)) === stripHexPrefix(hash.trim().toLowerCase());
}

export async function wrap(dataKey: Uint8Array, wrappingKey: Uint8Array, label: string, nonce: Uint8Array): Promise<{ encryptedDataKey: string; nonce: string }> {
  return { encryptedDataKey: toBase64(await aesGcmSeal(wrappingKey, nonce, dataKey, label)), nonce: toBase64(nonce) };
}

// Hex when the trimmed text without "0x" is exactly `digits` hex digits, else base64.
function hexOrBase64(text: string, digits: number, what: string): Uint8Array<ArrayBuffer> {
  const bare = stripHexPrefix(text.trim());
  return isHexOfLength(bare, digits) ? hexToBytes(bare) : fromBase64(text.trim(), what);
}

// Any failure, a wrong key, label or nonce included, is a KeyError.
export async function unwrap(encryptedDataKey: string, nonce: string, wrappingKey: Uint8Array, label: string): Promise<Uint8Array<ArrayBuffer>> {
  const sealed = hexOrBase64(encryptedDataKey, 96, "encrypted data key");
  const iv = hexOrBase64(nonce, 24, "nonce");
  if (iv.length !== 12) throw new KeyError("envelope nonce must be 12 bytes");
  if (wrappingKey.length !== 32) throw new KeyError("wrapping key must be 32 bytes");
  return aesGcmOpenOrRefuse(wrappingKey, iv, sealed, label, "envelope does not open");
}

function baseRecord(intentId: string, owner: string, dataKeyHash: string, chainId: string, keyEpoch: number, expiresAtUnix: number) {
  return { intentId, owner, dataKeyHash, chainId, keyEpoch, expiresAtUnix };
}

export async function buildOwnerEnvelope(intentId: string, owner: string, dataKey: Uint8Array, wrappingKey: Uint8Array, chainId = "", keyEpoch = 0, expiresAtUnix = 0): Promise<EnvelopeRecord> {
  const dataKeyHash = await hashDataKey(dataKey);
  const wrapped = await wrap(dataKey, wrappingKey, KEY_WRAP_ALGORITHM, randomBytes(12));
  return { ...baseRecord(intentId, owner, dataKeyHash, chainId, keyEpoch, expiresAtUnix), recipient: owner, recipientType: "owner", algorithm: KEY_WRAP_ALGORITHM, ...wrapped };
}

export async function buildAgentEnvelope(
  intentId: string,
  owner: string,
  agentAddress: string,
  dataKey: Uint8Array,
  agentVaultKey: Uint8Array,
  chainId = "",
  listingId = "",
  keyEpoch = 0,
  expiresAtUnix = 0,
): Promise<EnvelopeRecord> {
  const dataKeyHash = await hashDataKey(dataKey);
  const wrapped = await wrap(dataKey, agentVaultKey, KEY_WRAP_ALGORITHM, randomBytes(12));
  return {
    ...baseRecord(intentId, owner, dataKeyHash, chainId, keyEpoch, expiresAtUnix),
    recipient: agentAddress,
    recipientType: "agent",
    algorithm: KEY_WRAP_ALGORITHM,
    listingId,
    ...wrapped,
  };
}

export interface EcdhWrapped {
  algorithm: string;
  encryptedDataKey: string;
  nonce: string;
  ephemeralPublicKey: string;
  salt: string;
}

export async function ecdhWrap(
  dataKey: Uint8Array,
  recipientPublicKey: string,
  recipientAddress: string,
  ephemeralPrivateKey?: Uint8Array,
  salt?: Uint8Array,
  nonce?: Uint8Array,
): Promise<EcdhWrapped> {
  requireDataKey(dataKey);
  const recipient = normalizeEncryptionPublicKey(recipientPublicKey);
  const ephemeral = bytesToHexString(ephemeralPrivateKey ?? randomBytes(32));
  const kdfSalt = salt ?? randomBytes(16);
  const shared = ecdhSharedSecret(ephemeral, recipient.compressed);
  const key = await deriveAddressWrapKey(shared, kdfSalt, recipientAddress);
  const wrapped = await wrap(dataKey, key, ECDH_WRAP_ALGORITHM, nonce ?? randomBytes(12));
  return {
    algorithm: ECDH_WRAP_ALGORITHM,
    ...wrapped,
    ephemeralPublicKey: encryptionPublicKeyFromPrivateKey(ephemeral).compressed,
    salt: bytesToHexString(kdfSalt),
  };
}

export async function buildAddressEnvelope(
  intentId: string,
  owner: string,
  dataKey: Uint8Array,
  recipientAddress: string,
  recipientEncryptionPublicKey: string,
  chainId = "",
  expiresAtUnix = 0,
  keyEpoch = 0,
): Promise<EnvelopeRecord> {
  const dataKeyHash = await hashDataKey(dataKey);
  const recipient = recipientAddress.trim().toLowerCase();
  const wrapped = await ecdhWrap(dataKey, recipientEncryptionPublicKey, recipient);
  return { ...baseRecord(intentId, owner, dataKeyHash, chainId, keyEpoch, expiresAtUnix), recipient, recipientType: "address", ...wrapped };
}

type Openable = Pick<EnvelopeRecord, "algorithm" | "encryptedDataKey" | "nonce"> & { ephemeralPublicKey?: string; salt?: string };

export async function openKeyWrapEnvelope(envelope: Openable, wrappingKey: Uint8Array): Promise<Uint8Array<ArrayBuffer>> {
  const algorithm = envelope.algorithm || KEY_WRAP_ALGORITHM;
  if (algorithm !== KEY_WRAP_ALGORITHM) throw new KeyError(`unsupported key-wrap algorithm: ${algorithm}`);
  return unwrap(envelope.encryptedDataKey, envelope.nonce, wrappingKey, algorithm);
}

export async function ecdhUnwrapWithSharedSecret(envelope: Openable, sharedSecret: Uint8Array, recipientAddress: string): Promise<Uint8Array<ArrayBuffer>> {
  const algorithm = envelope.algorithm || ECDH_WRAP_ALGORITHM;
  if (algorithm !== ECDH_WRAP_ALGORITHM) throw new KeyError(`unsupported address algorithm: ${algorithm}`);
  if (sharedSecret.length !== 32) throw new KeyError("shared secret must be 32 bytes");
  const salt = hexToBytes((envelope.salt ?? "").trim());
  const key = await deriveAddressWrapKey(sharedSecret, salt, recipientAddress);
  return unwrap(envelope.encryptedDataKey, envelope.nonce, key, algorithm);
}

export async function ecdhUnwrap(envelope: Openable, ownEncryptionPrivateKey: string, recipientAddress: string): Promise<Uint8Array<ArrayBuffer>> {
  const algorithm = envelope.algorithm || ECDH_WRAP_ALGORITHM;
  if (algorithm !== ECDH_WRAP_ALGORITHM) throw new KeyError(`unsupported address algorithm: ${algorithm}`);
  const shared = ecdhSharedSecret(ownEncryptionPrivateKey, envelope.ephemeralPublicKey ?? "");
  return ecdhUnwrapWithSharedSecret(envelope, shared, recipientAddress);
}

function field(record: Record<string, unknown>, snake: string, camel: string): unknown {
  return record[snake] ?? record[camel];
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

// Never throws: whatever the gateway sent, missing or odd fields become empty.
export function parseChainEnvelope(raw: unknown): ChainEnvelope {
  const record = raw !== null && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  const kdfRaw = record.kdf;
  const kdf = kdfRaw !== null && typeof kdfRaw === "object" ? (kdfRaw as Record<string, unknown>) : {};
  const iterations = kdf.iterations;
  const revoked = record.revoked;
  return {
    // The chain writes the recipient as a bech32 account and as an EVM address; the callers
    // compare it with 0x addresses.
    recipient: text(field(record, "recipient_evm", "recipientEvm")) || text(record.recipient),
    recipientType: text(field(record, "recipient_type", "recipientType")),
    algorithm: text(record.algorithm),
    encryptedDataKey: text(field(record, "encrypted_data_key", "encryptedDataKey")),
    nonce: text(record.nonce),
    dataKeyHash: stripHexPrefix(text(field(record, "data_key_hash", "dataKeyHash"))),
    kdfSalt: text(kdf.salt),
    kdfIterations: typeof iterations === "number" && Number.isFinite(iterations) ? iterations : 0,
    ephemeralPublicKey: text(field(record, "ephemeral_public_key", "ephemeralPublicKey")),
    salt: text(record.salt),
    revoked: revoked === true || revoked === "true",
  };
}
