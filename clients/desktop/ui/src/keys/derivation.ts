import { hkdf } from "@noble/hashes/hkdf";
import { sha256 } from "@noble/hashes/sha256";
import { isValidSecp256k1Scalar } from "./curve";
import { hexToBytes, isHexOfLength, stripHexPrefix, utf8Bytes } from "./keyBytes";
import { bytesToHexString } from "../encoding/hex";
import { KeyError } from "./keyError";

// The HKDF-SHA256 derivations of the storage keys. Every salt and info text is fixed: the
// native signer derives the same bytes from the same inputs, and envelopes written by either
// side open on the other.

const MASTER_SALT = "gorf-plinth-udz-k7";
const MASTER_INFO = "Zelk Master Encryption Key v4";
const VAULT_SALT = "kexa-bromind-tulph-q8";
const VAULT_INFO = "Zelk Storage Vault Key v3:";
const LEGACY_VAULT_SALT = "davo-clintex-morph-k5";
const LEGACY_VAULT_INFO = "Zelk Storage Vault Key v2:";
const COLLECTION_SALT = "trox-semblative-h6";
const INTENT_NAME_SALT = "wosk-tarb-j9";
export const ADDRESS_WRAP_INFO = "Zelk Address Wrap v1:";

export async function hkdfSha256(ikm: Uint8Array, salt: Uint8Array, info: Uint8Array, length = 32): Promise<Uint8Array<ArrayBuffer>> {
  const key = await crypto.subtle.importKey("raw", new Uint8Array(ikm), "HKDF", false, ["deriveBits"]);
  const bits = await crypto.subtle.deriveBits({ name: "HKDF", hash: "SHA-256", salt: new Uint8Array(salt), info: new Uint8Array(info) }, key, length * 8);
  return new Uint8Array(bits);
}

// The same function over HMAC-SHA256, for the one derivation that must stay synchronous.
export function hkdfSha256Sync(ikm: Uint8Array, salt: Uint8Array, info: Uint8Array, length = 32): Uint8Array<ArrayBuffer> {
  if (!Number.isInteger(length) || length < 1 || length > 255 * 32) throw new KeyError("hkdf length out of range");
  return new Uint8Array(hkdf(sha256, ikm, salt, info, length));
}

function hkdfText(ikm: Uint8Array, salt: string, info: string): Promise<Uint8Array<ArrayBuffer>> {
  return hkdfSha256(ikm, utf8Bytes(salt), utf8Bytes(info));
}

export const MASTER_KEY_ATTEMPTS = 8;

// Candidate `attempt` (0 to 7) of the master encryption key: the first that is a valid secret
// key (0 < k < n) is the key.
export function masterKeyCandidate(signing: Uint8Array, attempt: number): Uint8Array<ArrayBuffer> {
  const info = attempt === 0 ? MASTER_INFO : `${MASTER_INFO}:${attempt}`;
  return hkdfSha256Sync(signing, utf8Bytes(MASTER_SALT), utf8Bytes(info));
}

// `usable` decides whether a candidate is taken (tests refuse some, to walk the retries that
// real keys almost never need).
export function deriveMasterEncryptionKey(signingPrivateKeyHex: string, usable: (candidate: Uint8Array, attempt: number) => boolean = isValidSecp256k1Scalar): string {
  const signing = hexToBytes(signingPrivateKeyHex.trim());
  if (signing.length !== 32) throw new KeyError("signing private key must be 32 bytes");
  for (let i = 0; i < MASTER_KEY_ATTEMPTS; i++) {
    const k = masterKeyCandidate(signing, i);
    if (usable(k, i)) return "0x" + bytesToHexString(k);
  }
  throw new KeyError("could not derive a valid master encryption key");
}

export async function deriveVaultKey(encryptionPrivateKeyHex: string, address: string, chainId: string): Promise<Uint8Array<ArrayBuffer>> {
  const key = hexToBytes(encryptionPrivateKeyHex.trim());
  if (key.length !== 32) throw new KeyError("encryption private key must be 32 bytes");
  return hkdfText(key, VAULT_SALT, `${VAULT_INFO}${address.toLowerCase()}:${chainId}:`);
}

// Hex text of even length becomes its bytes; any other text its UTF-8 bytes.
export function decodePrivateKey(text: string): Uint8Array<ArrayBuffer> {
  const hex = stripHexPrefix(text);
  if (hex.length % 2 === 0 && /^[0-9a-fA-F]+$/.test(hex)) return hexToBytes(hex);
  return utf8Bytes(text);
}

export async function deriveStorageVaultKey(privateKeyText: string, ownerAddress: string): Promise<Uint8Array<ArrayBuffer>> {
  return hkdfText(decodePrivateKey(privateKeyText), LEGACY_VAULT_SALT, `${LEGACY_VAULT_INFO}${ownerAddress.toLowerCase()}:`);
}

export async function deriveCollectionKey(vaultKey: Uint8Array, collectionId: string): Promise<Uint8Array<ArrayBuffer>> {
  if (vaultKey.length !== 32) throw new KeyError("vault key must be 32 bytes");
  if (collectionId === "") throw new KeyError("collection id is required to derive a collection key");
  return hkdfText(vaultKey, COLLECTION_SALT, `collection:${collectionId}`);
}

export async function deriveIntentNameKey(dataKey: Uint8Array): Promise<Uint8Array<ArrayBuffer>> {
  if (dataKey.length !== 32) throw new KeyError("data key must be 32 bytes");
  return hkdfText(dataKey, INTENT_NAME_SALT, "intent-name");
}

export async function deriveAddressWrapKey(sharedSecret: Uint8Array, salt: Uint8Array, recipientAddress: string): Promise<Uint8Array<ArrayBuffer>> {
  return hkdfSha256(sharedSecret, salt, utf8Bytes(`${ADDRESS_WRAP_INFO}${recipientAddress.toLowerCase()}:`));
}

export function isSigningKeyMaterial(text: string): boolean {
  return isHexOfLength(stripHexPrefix(text.trim()), 64);
}

export const KEYRING_LOCKED = "keyring_locked";

// The agent address as both agent AADs write it: "0x" and 40 lower-case digits.
export function agentAadAddress(address: string): string {
  const hex = stripHexPrefix(address.trim()).toLowerCase();
  if (!/^[0-9a-f]{40}$/.test(hex)) throw new KeyError(`agent address is not a 20-byte hex string: ${address}`);
  return "0x" + hex;
}
