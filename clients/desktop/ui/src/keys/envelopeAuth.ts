import { keccak_256 } from "@noble/hashes/sha3";
import { addressOfPrivateKey, signDigest } from "./curve";
import { RECIPIENT_TYPE_NUMERIC, recipientTypeNumber, type EnvelopeRecord } from "./envelopes";
import { concatBytes, fromBase64, hexToBytes, isHexOfLength, stripHexPrefix, utf8Bytes } from "./keyBytes";
import { bytesToHexString } from "../encoding/hex";
import { KeyError } from "./keyError";
import { permissionBaseName } from "./permissions";

// EIP-712 authorisations of key envelopes. The storage keeper verifies them under its own domain
// name, "OstrelStorage"; a signature under any other name is refused on the chain.

export const STORAGE_DOMAIN_NAME = "OstrelStorage";
export const STORAGE_DOMAIN_VERSION = "2";
export const STORAGE_VERIFYING_CONTRACT = "0x0000000000000000000000000000000000000A03";
export const ZERO_ADDRESS = "0x0000000000000000000000000000000000000000";

const DOMAIN_TYPE = "EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)";
export const ENVELOPE_CREATE_TYPE =
  "EnvelopeCreate(bytes32 intentId,address recipient,string recipientType,string algorithm,bytes encryptedDataKey,bytes32 dataKeyHash,bytes nonce,bytes ephemeralPublicKey,bytes salt,string listingId,uint32 keyEpoch,uint64 expiresAt)";
export const DELEGATED_ENVELOPE_CREATE_TYPE =
  "DelegatedEnvelopeCreate(bytes32 intentId,address deliverer,bytes32 dataKeyHash,string listingId,uint32 keyEpoch,uint64 expiresAt,address recipient,string algorithm,bytes encryptedDataKey,bytes nonce,bytes ephemeralPublicKey,bytes salt)";

// The values the two digests cover; `recipientType` is the type's text.
export interface EnvelopeDigestFields {
  intentId: string;
  recipient: string;
  recipientType: string;
  algorithm: string;
  encryptedDataKey: Uint8Array;
  dataKeyHash: string;
  nonce: Uint8Array;
  ephemeralPublicKey: Uint8Array;
  salt: Uint8Array;
  listingId: string;
  keyEpoch: number | bigint;
  expiresAt: number | bigint;
  deliverer?: string;
}

function bytes32Word(name: string, value: string): Uint8Array {
  let hex = value.trim();
  for (const prefix of ["intent_", "session_"]) if (hex.startsWith(prefix)) hex = hex.slice(prefix.length);
  hex = stripHexPrefix(hex);
  if (!isHexOfLength(hex, 64)) throw new KeyError(`${name} is not 32 bytes of hex: ${value}`);
  return hexToBytes(hex);
}

function addressWord(value: string): Uint8Array {
  const hex = value.startsWith("0x") || value.startsWith("0X") ? value.slice(2) : "";
  if (!isHexOfLength(hex, 40)) throw new KeyError(`invalid address: ${value}`);
  return concatBytes(new Uint8Array(12), hexToBytes(hex));
}

function uintWord(value: number | bigint): Uint8Array {
  const v = BigInt(value);
  if (v < 0n) throw new KeyError("uint256 cannot be negative");
  const out = new Uint8Array(32);
  let rest = v;
  for (let i = 31; i >= 0; i--) {
    out[i] = Number(rest & 0xffn);
    rest >>= 8n;
  }
  return out;
}

const textWord = (value: string) => keccak_256(utf8Bytes(value));
const bytesWord = (value: Uint8Array) => keccak_256(value);

function domainSeparator(evmChainId: number | bigint, verifyingContract: string): Uint8Array {
  return keccak_256(concatBytes(textWord(DOMAIN_TYPE), textWord(STORAGE_DOMAIN_NAME), textWord(STORAGE_DOMAIN_VERSION), uintWord(evmChainId), addressWord(verifyingContract)));
}

function typedDigest(type: string, words: Uint8Array[], evmChainId: number | bigint, verifyingContract: string): Uint8Array<ArrayBuffer> {
  const structHash = keccak_256(concatBytes(textWord(type), ...words));
  return new Uint8Array(keccak_256(concatBytes(new Uint8Array([0x19, 0x01]), domainSeparator(evmChainId, verifyingContract), structHash)));
}

export function createEnvelopeDigest(f: EnvelopeDigestFields, evmChainId: number | bigint, verifyingContract = STORAGE_VERIFYING_CONTRACT): Uint8Array<ArrayBuffer> {
  return typedDigest(
    ENVELOPE_CREATE_TYPE,
    [
      bytes32Word("intentId", f.intentId),
      addressWord(f.recipient),
      textWord(f.recipientType),
      textWord(f.algorithm),
      bytesWord(f.encryptedDataKey),
      bytes32Word("dataKeyHash", f.dataKeyHash),
      bytesWord(f.nonce),
      bytesWord(f.ephemeralPublicKey),
      bytesWord(f.salt),
      textWord(f.listingId),
      uintWord(f.keyEpoch),
      uintWord(f.expiresAt),
    ],
    evmChainId,
    verifyingContract,
  );
}

export function delegatedEnvelopeCreateDigest(f: EnvelopeDigestFields, evmChainId: number | bigint, verifyingContract = STORAGE_VERIFYING_CONTRACT): Uint8Array<ArrayBuffer> {
  return typedDigest(
    DELEGATED_ENVELOPE_CREATE_TYPE,
    [
      bytes32Word("intentId", f.intentId),
      addressWord(f.deliverer ?? ZERO_ADDRESS),
      bytes32Word("dataKeyHash", f.dataKeyHash),
      textWord(f.listingId),
      uintWord(f.keyEpoch),
      uintWord(f.expiresAt),
      addressWord(f.recipient),
      textWord(f.algorithm),
      bytesWord(f.encryptedDataKey),
      bytesWord(f.nonce),
      bytesWord(f.ephemeralPublicKey),
      bytesWord(f.salt),
    ],
    evmChainId,
    verifyingContract,
  );
}

// The message fields of `MsgPutKeyEnvelope`: the digest's values with the recipient type as
// its number on the chain.
export type EnvelopeMessageFields = Omit<EnvelopeDigestFields, "intentId" | "recipientType" | "keyEpoch" | "expiresAt"> & {
  recipientType: number;
  keyEpoch: number;
  expiresAt: number;
};

export interface EnvelopeFieldOptions {
  evmChainId: number | bigint;
  deliverer?: string;
}

function isZeroAddress(address: string): boolean {
  return /^0x0{40}$/i.test(address.trim());
}

export function envelopeFields(envelope: EnvelopeRecord, options: EnvelopeFieldOptions): { fields: EnvelopeMessageFields; digest: Uint8Array<ArrayBuffer> } {
  const recipientType = recipientTypeNumber(envelope.recipientType);
  const anonymous = recipientType === RECIPIENT_TYPE_NUMERIC.share || recipientType === RECIPIENT_TYPE_NUMERIC.passcode;
  const recipient = anonymous ? ZERO_ADDRESS : envelope.recipient;
  const ephemeral = envelope.ephemeralPublicKey ? hexToBytes(envelope.ephemeralPublicKey) : new Uint8Array(0);
  const salt = envelope.salt ? hexToBytes(envelope.salt) : envelope.kdf?.salt ? fromBase64(envelope.kdf.salt, "kdf salt") : new Uint8Array(0);
  const fields: EnvelopeMessageFields = {
    recipient,
    recipientType,
    algorithm: envelope.algorithm,
    encryptedDataKey: fromBase64(envelope.encryptedDataKey, "encrypted data key"),
    dataKeyHash: envelope.dataKeyHash,
    nonce: fromBase64(envelope.nonce, "nonce"),
    ephemeralPublicKey: ephemeral,
    salt,
    listingId: envelope.listingId ?? "",
    keyEpoch: envelope.keyEpoch ?? 0,
    expiresAt: envelope.expiresAtUnix ?? 0,
  };
  const digestFields = { ...fields, intentId: envelope.intentId, recipientType: envelope.recipientType };
  const delegated = options.deliverer !== undefined && options.deliverer !== "" && !isZeroAddress(options.deliverer);
  if (delegated) {
    fields.deliverer = options.deliverer;
    return { fields, digest: delegatedEnvelopeCreateDigest({ ...digestFields, deliverer: options.deliverer }, options.evmChainId) };
  }
  return { fields, digest: createEnvelopeDigest(digestFields, options.evmChainId) };
}

export type EnvelopeAuthorization = EnvelopeMessageFields & { signature: string };

function signatureText(sig: Uint8Array): string {
  const v = sig[64] as number;
  return "0x" + bytesToHexString(sig.subarray(0, 64)) + (v < 27 ? v + 27 : v).toString(16).padStart(2, "0");
}

export function envelopeAuthorization(envelope: EnvelopeRecord, options: EnvelopeFieldOptions & { ownerPrivateKey?: string; agentPrivateKey?: string }): EnvelopeAuthorization {
  let key: string;
  if (options.ownerPrivateKey) {
    if (addressOfPrivateKey(options.ownerPrivateKey) !== envelope.owner.trim().toLowerCase()) {
      throw new KeyError("ownerPrivateKey does not belong to the envelope owner");
    }
    key = options.ownerPrivateKey;
  } else if (options.agentPrivateKey) {
    key = options.agentPrivateKey;
  } else {
    throw new KeyError("an envelope authorization needs a signing key: pass ownerPrivateKey or agentPrivateKey");
  }
  const { fields, digest } = envelopeFields(envelope, options);
  return { ...fields, signature: signatureText(signDigest(key, digest)) };
}

export async function envelopeAuthorizationWithSigner(
  envelope: EnvelopeRecord,
  options: EnvelopeFieldOptions & { ownerAddress: string; signDigest: (digest: Uint8Array) => Promise<Uint8Array> },
): Promise<EnvelopeAuthorization> {
  if (options.ownerAddress.trim().toLowerCase() !== envelope.owner.trim().toLowerCase()) {
    throw new KeyError("owner signer does not belong to the envelope owner");
  }
  const { fields, digest } = envelopeFields(envelope, options);
  const sig = await options.signDigest(digest);
  if (sig.length !== 65) throw new KeyError(`owner signer returned ${sig.length} bytes, want 65`);
  return { ...fields, signature: signatureText(sig) };
}

// The permissions an agent key lacks to sign an envelope of this type; no list means no check.
export function missingEnvelopePermissions(recipientType: string, permissions: readonly string[] | null | undefined): string[] {
  if (!permissions) return [];
  const bases = new Set(permissions.map(permissionBaseName));
  const needed = recipientType === "owner" ? ["write_data"] : ["manage_data", "share_data"];
  return needed.filter((p) => !bases.has(p));
}
