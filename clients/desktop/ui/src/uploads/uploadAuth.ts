import { keccak_256 } from "@noble/hashes/sha3";
import { addressToBytes } from "../chain/tx/addresses";
import { signDigest } from "../keys/curve";
import { isSigningKeyMaterial } from "../keys/derivation";
import { concatBytes, hexToBytes, randomBytes, utf8Bytes } from "../keys/keyBytes";
import { bytesToHexString } from "../encoding/hex";

// The upload authorisation: the owner's (or an agent key's) EIP-712 signature over one shard
// sent to one miner, which the gateway relay, the upload sidecar and the miners' batch
// co-signing require. The miner verifies the same digest and refuses a nonce it has seen and an
// expiry more than 900 s ahead.
//
//   domain := EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)
//             name "Zelk Upload", version "1", the EVM chain id, contract 0x...0A03
//   struct := keccak(UPLOAD_TYPEHASH || intentId (32) || shardHash (32) || uint64 shardSize ||
//             address miner || uint64 nonce || uint64 expiry), each value one 32-byte word
//   digest := keccak(0x19 0x01 || keccak(domain words) || struct)
//   signature := "0x" r (32) s (32) v (1, 27 or 28) in lower-case hex

export const UPLOAD_DOMAIN_NAME = "Zelk Upload";
export const UPLOAD_DOMAIN_VERSION = "1";
export const UPLOAD_VERIFYING_CONTRACT = "0x0000000000000000000000000000000000000A03";
export const UPLOAD_DOMAIN_TYPE = "EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)";
export const UPLOAD_TYPE_STRING = "Upload(bytes32 intentId,bytes32 shardHash,uint64 shardSize,address miner,uint64 nonce,uint64 expiry)";
export const UPLOAD_HEADER_SIGNATURE = "X-Ostrel-Upload-Signature";
export const UPLOAD_HEADER_NONCE = "X-Ostrel-Upload-Nonce";
export const UPLOAD_HEADER_EXPIRY = "X-Ostrel-Upload-Expiry";
export const UPLOAD_AUTH_TTL_SECONDS = 600;
export const UPLOAD_AUTH_MAX_TTL_SECONDS = 900;
export const KEYRING_LOCKED = "keyring_locked";

const keccakText = (text: string) => keccak_256(utf8Bytes(text));
export const DOMAIN_TYPEHASH = keccakText(UPLOAD_DOMAIN_TYPE);
export const NAME_HASH = keccakText(UPLOAD_DOMAIN_NAME);
export const VERSION_HASH = keccakText(UPLOAD_DOMAIN_VERSION);
export const UPLOAD_TYPEHASH = keccakText(UPLOAD_TYPE_STRING);

type Uint = number | bigint | string;

// The fields of UPLOAD_TYPE_STRING. `intentId` may carry "intent_" and then "0x"; `shardHash`
// and `miner` may carry "0x".
export interface UploadMessage {
  intentId: string;
  shardHash: string;
  shardSize: Uint;
  miner: string;
  nonce: Uint;
  expiry: Uint;
}

// What a signer hands out for one shard.
export interface UploadAuthorization {
  signature: string;
  nonce: number;
  expiry: number;
}

const MAX_UINT64 = (1n << 64n) - 1n;

export function uint64Word(value: Uint): Uint8Array<ArrayBuffer> {
  let v: bigint;
  try {
    v = BigInt(typeof value === "string" ? value.trim() : value);
  } catch {
    throw new Error(`value ${String(value)} does not fit in uint64`);
  }
  if (typeof value === "string" && value.trim() === "") throw new Error(`value ${value} does not fit in uint64`);
  if (v < 0n || v > MAX_UINT64) throw new Error(`value ${String(value)} does not fit in uint64`);
  const out = new Uint8Array(32);
  new DataView(out.buffer).setBigUint64(24, v);
  return out;
}

function withoutHexPrefix(text: string): string {
  return text.startsWith("0x") || text.startsWith("0X") ? text.slice(2) : text;
}

// The miner's address as an ABI word; the chain's views name miners in bech32 ("cosmos1...")
// as well as in hex.
export function addressWord(value: string): Uint8Array<ArrayBuffer> {
  const given = String(value).trim();
  if (given.toLowerCase().startsWith("cosmos1")) {
    let bytes: Uint8Array;
    try {
      bytes = addressToBytes(given);
    } catch {
      throw new Error(`invalid miner address: ${value}`);
    }
    return concatBytes(new Uint8Array(12), Uint8Array.from(bytes));
  }
  const hex = withoutHexPrefix(given).toLowerCase();
  if (!/^[0-9a-f]{40}$/.test(hex)) throw new Error(`invalid miner address: ${value}`);
  return concatBytes(new Uint8Array(12), hexToBytes(hex));
}

function bytes32(what: string, given: string, hex: string): Uint8Array<ArrayBuffer> {
  if (hex.length !== 64) throw new Error(`${what} "${given}" is not 32 bytes of hex`);
  if (!/^[0-9a-fA-F]{64}$/.test(hex)) throw new Error(`${what} "${given}" is not hex`);
  return hexToBytes(hex);
}

export function parseUploadIntentId(value: string): Uint8Array<ArrayBuffer> {
  let text = String(value).trim();
  if (text.startsWith("intent_")) text = text.slice("intent_".length);
  return bytes32("intent id", value, withoutHexPrefix(text));
}

export function parseUploadShardHash(value: string): Uint8Array<ArrayBuffer> {
  return bytes32("shard hash", value, withoutHexPrefix(String(value).trim()));
}

export function uploadDomainSeparator(evmChainId: number): Uint8Array {
  if (typeof evmChainId !== "number" || !Number.isSafeInteger(evmChainId) || evmChainId <= 0) {
    throw new Error(`invalid EVM chain id: ${String(evmChainId)}`);
  }
  return keccak_256(concatBytes(DOMAIN_TYPEHASH, NAME_HASH, VERSION_HASH, uint64Word(evmChainId), addressWord(UPLOAD_VERIFYING_CONTRACT)));
}

export function uploadStructHash(message: UploadMessage): Uint8Array {
  return keccak_256(
    concatBytes(
      UPLOAD_TYPEHASH,
      parseUploadIntentId(message.intentId),
      parseUploadShardHash(message.shardHash),
      uint64Word(message.shardSize),
      addressWord(message.miner),
      uint64Word(message.nonce),
      uint64Word(message.expiry),
    ),
  );
}

export function uploadDigest(message: UploadMessage, evmChainId: number): Uint8Array<ArrayBuffer> {
  return new Uint8Array(keccak_256(concatBytes(new Uint8Array([0x19, 0x01]), uploadDomainSeparator(evmChainId), uploadStructHash(message))));
}

// r, s and v with v raised to 27 or 28, as "0x" and lower-case hex.
export function uploadSignatureText(signature: Uint8Array): string {
  if (signature.length !== 65) throw new Error("upload signer returned a non-65-byte signature");
  const v = signature[64]!;
  return "0x" + bytesToHexString(signature.subarray(0, 64)) + (v < 27 ? v + 27 : v).toString(16).padStart(2, "0");
}

export function signUploadAuthMessage(message: UploadMessage, evmChainId: number, privateKey: string): { signature: string; nonce: UploadMessage["nonce"]; expiry: UploadMessage["expiry"] } {
  const key = String(privateKey ?? "").trim();
  if (!isSigningKeyMaterial(key)) throw new Error(KEYRING_LOCKED);
  const signature = uploadSignatureText(signDigest(key, uploadDigest(message, evmChainId)));
  return { signature, nonce: message.nonce, expiry: message.expiry };
}

export function uploadAuthHeaders(auth: { signature: string; nonce: Uint; expiry: Uint }): Record<string, string> {
  return {
    [UPLOAD_HEADER_SIGNATURE]: auth.signature,
    [UPLOAD_HEADER_NONCE]: String(auth.nonce),
    [UPLOAD_HEADER_EXPIRY]: String(auth.expiry),
  };
}

// 8 random bytes, big-endian, cut to their low 53 bits so that the nonce survives a JSON number.
export function randomNonce(): number {
  const bytes = randomBytes(8);
  const v = new DataView(bytes.buffer).getBigUint64(0) & ((1n << 53n) - 1n);
  return Number(v);
}
