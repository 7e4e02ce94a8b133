import { AGENT_KEY_PREFIX } from "./agentKeyPrefix";
import { addressOfPrivateKey, checksumAddress, isValidSecp256k1Scalar } from "./curve";
import { concatBytes, fromBase64Url, hexToBytes, isHexOfLength, stripHexPrefix, toBase64Url } from "./keyBytes";
import { bytesToHexString } from "../encoding/hex";
import { KeyError } from "./keyError";

// The agent key string: "zelk_" and base64url of the master's address (20 bytes), the agent's
// signing key (32) and optionally its encryption key (32). It holds private keys: shown only on
// creation and on explicit export, copied only through the native secret clipboard.

export { AGENT_KEY_PREFIX };
export const AGENT_KEY_STRING_LENGTHS = [75, 117] as const;
const PAYLOAD_LENGTHS = [52, 84];

export interface AgentKeyParts {
  master: string;
  signingPrivateKey: string;
  encryptionPrivateKey?: string;
}

export interface DecodedAgentKey {
  master: string;
  address: string;
  signingPrivateKey: string;
  encryptionPrivateKey?: string;
}

export const OLD_PREFIX_REFUSAL =
  `invalid agent key: it must begin with "${AGENT_KEY_PREFIX}"; ` + "strings of the older form (another, six-character prefix) carry a key id that the chain no longer has";

function hexField(value: string, field: string, bytes: number): Uint8Array<ArrayBuffer> {
  const hex = stripHexPrefix(value.trim());
  if (!isHexOfLength(hex, bytes * 2)) throw new KeyError(`invalid agent key: ${field} must be ${bytes} bytes of hex`);
  return hexToBytes(hex);
}

function privateKeyField(value: string, field: string): Uint8Array<ArrayBuffer> {
  const key = hexField(value, field, 32);
  if (!isValidSecp256k1Scalar(key)) throw new KeyError(`invalid agent key: ${field} is not a valid secp256k1 private key`);
  return key;
}

export function encodeAgentKey(parts: AgentKeyParts): string {
  const master = hexField(parts.master, "master address", 20);
  const signing = privateKeyField(parts.signingPrivateKey, "signing private key");
  const encryption = parts.encryptionPrivateKey === undefined ? new Uint8Array(0) : privateKeyField(parts.encryptionPrivateKey, "encryption private key");
  return AGENT_KEY_PREFIX + toBase64Url(concatBytes(master, signing, encryption));
}

// Refuses anything but a whole string with a KeyError.
export function decodeAgentKey(text: string): DecodedAgentKey {
  const trimmed = text.trim();
  if (!trimmed.startsWith(AGENT_KEY_PREFIX)) throw new KeyError(OLD_PREFIX_REFUSAL);
  const payload = fromBase64Url(trimmed.slice(AGENT_KEY_PREFIX.length), "invalid agent key: payload");
  if (!PAYLOAD_LENGTHS.includes(payload.length)) throw new KeyError(`invalid agent key: payload is ${payload.length} bytes, want 52 or 84`);
  const signing = payload.subarray(20, 52);
  const encryption = payload.length === 84 ? payload.subarray(52, 84) : null;
  if (!isValidSecp256k1Scalar(signing) || (encryption !== null && !isValidSecp256k1Scalar(encryption))) {
    throw new KeyError("invalid agent key: private key is not a valid secp256k1 scalar");
  }
  const signingPrivateKey = "0x" + bytesToHexString(signing);
  const decoded: DecodedAgentKey = {
    master: "0x" + bytesToHexString(payload.subarray(0, 20)),
    address: checksumAddress(addressOfPrivateKey(signingPrivateKey)),
    signingPrivateKey,
  };
  if (encryption !== null) decoded.encryptionPrivateKey = "0x" + bytesToHexString(encryption);
  return decoded;
}

export function isCompleteAgentKeyString(text: string): boolean {
  const compact = text.replace(/\s+/g, "");
  return compact.startsWith(AGENT_KEY_PREFIX) && /^[A-Za-z0-9_-]*$/.test(compact.slice(AGENT_KEY_PREFIX.length)) && (AGENT_KEY_STRING_LENGTHS as readonly number[]).includes(compact.length);
}

export type AgentKeyImportRefusal = "no_wallet" | "malformed" | "other_account";

function comparable(address: string): string {
  try {
    return checksumAddress(address).toLowerCase();
  } catch {
    return address.trim().toLowerCase();
  }
}

export function agentKeyImportRefusal(key: Partial<DecodedAgentKey>, walletAddress: string | null | undefined): AgentKeyImportRefusal | null {
  if (!walletAddress) return "no_wallet";
  if (!key.master || !key.address || !key.signingPrivateKey) return "malformed";
  return comparable(key.master) === comparable(walletAddress) ? null : "other_account";
}
