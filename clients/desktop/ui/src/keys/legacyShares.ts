import { aesGcmOpenOrRefuse } from "./aesGcm";
import { fromBase64, toBase64 } from "./keyBytes";
import { withFault } from "../lib/fault";
import { KeyError } from "./keyError";
import { PBKDF2_ITERATIONS, pbkdf2Sha256, type OpenedShare, type ShareChain } from "./shares";

// Readers of the two older kinds of share link, which nothing writes any more: passcode links
// and address links, each with its own wrap label. No key hash is checked on these paths.

export const PASSCODE_WRAP_ALGORITHM = "AES-256-GCM/passcode-wrap-v1";
export const ADDRESS_WRAP_ALGORITHM = "AES-256-GCM/address-link-wrap-v1";
export const DEFAULT_PBKDF2_ITERATIONS = PBKDF2_ITERATIONS;

export const ADDRESS_MALFORMED = "the recipient address is malformed";
export const NOT_THIS_RECIPIENT = "this wallet's address is not the share's recipient";
export const ADDRESS_SHARE_NEEDS_SECRET = "an address share needs the secret part of its link";

export function derivePasscodeWrappingKey(code: string, salt: Uint8Array, iterations = DEFAULT_PBKDF2_ITERATIONS): Promise<Uint8Array<ArrayBuffer>> {
  return pbkdf2Sha256(code, salt, iterations);
}

export function deriveAddressLinkWrappingKey(secret: string, address: string, salt: Uint8Array, iterations = DEFAULT_PBKDF2_ITERATIONS): Promise<Uint8Array<ArrayBuffer>> {
  return pbkdf2Sha256(`${secret}:${address.toLowerCase()}`, salt, iterations);
}

function obj(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}
function str(value: unknown): string {
  return typeof value === "string" ? value : "";
}
function first(answer: unknown, key: string): Record<string, unknown>[] {
  const list = obj(answer)[key];
  return Array.isArray(list) ? list.map(obj) : [];
}

// The iteration count of an older envelope: its own, else the default; a count that is not a
// positive whole number within the platform's range is refused rather than passed on.
function iterationsOf(kdf: Record<string, unknown>): number {
  const n = kdf.iterations;
  if (n === undefined || n === null || n === 0) return DEFAULT_PBKDF2_ITERATIONS;
  if (typeof n !== "number" || !Number.isInteger(n) || n < 1 || n > 10_000_000) throw new KeyError("share envelope has invalid KDF parameters");
  return n;
}

async function openLegacy(envelope: Record<string, unknown>, key: Uint8Array, aad: string): Promise<Uint8Array> {
  const sealed = fromBase64(str(envelope.encrypted_data_key) || str(envelope.encryptedDataKey), "encrypted data key");
  const nonce = fromBase64(str(envelope.nonce), "nonce");
  if (nonce.length !== 12) throw new KeyError("envelope nonce must be 12 bytes");
  return aesGcmOpenOrRefuse(key, nonce, sealed, aad, "share does not open with this code");
}

export async function openPasscodeShare(gateway: Pick<ShareChain, "listShares">, shareId: string, accessCode: string): Promise<OpenedShare> {
  const answer = await gateway.listShares({ shareId });
  const share = first(answer, "shares")[0];
  const envelope = first(answer, "envelopes")[0];
  const kdf = envelope ? obj(envelope.kdf) : {};
  if (!share || !envelope || envelope.kdf === undefined || envelope.kdf === null) throw new KeyError("share not found");
  const key = await derivePasscodeWrappingKey(accessCode, fromBase64(str(kdf.salt), "kdf salt"), iterationsOf(kdf));
  const dataKey = await openLegacy(envelope, key, PASSCODE_WRAP_ALGORITHM);
  return { intentId: str(share.intent_id) || str(share.intentId), dataKeyBase64: toBase64(dataKey) };
}

export async function openAddressShare(gateway: Pick<ShareChain, "listShares">, options: { shareId: string; intentId?: string; recipient: string; shareSecret: string }): Promise<OpenedShare> {
  const trimmed = options.recipient.trim();
  if (!/^0x[0-9a-fA-F]{40}$/.test(trimmed)) throw withFault(new KeyError(ADDRESS_MALFORMED), { id: "share_address_malformed" });
  const recipient = "0x" + trimmed.slice(2).toLowerCase();
  const answer = await gateway.listShares({ shareId: options.shareId, ...(options.intentId ? { intentId: options.intentId } : {}), recipient });
  const share = first(answer, "shares")[0];
  const envelopes = first(answer, "envelopes");
  const envelope = envelopes.find((e) => (str(e.recipient_type) || str(e.recipientType)) === "address") ?? envelopes[0];
  const kdf = envelope ? obj(envelope.kdf) : {};
  if (!share || !envelope || str(kdf.salt) === "") throw new KeyError("address share not found");
  const shareRecipient = str(share.recipient);
  if (shareRecipient !== "" && shareRecipient.toLowerCase() !== recipient) throw withFault(new KeyError(NOT_THIS_RECIPIENT), { id: "share_not_recipient" });
  if (options.shareSecret === "") throw withFault(new KeyError(ADDRESS_SHARE_NEEDS_SECRET), { id: "share_needs_secret" });
  const key = await deriveAddressLinkWrappingKey(options.shareSecret, recipient, fromBase64(str(kdf.salt), "kdf salt"), iterationsOf(kdf));
  const dataKey = await openLegacy(envelope, key, str(envelope.algorithm) || ADDRESS_WRAP_ALGORITHM);
  return { intentId: str(share.intent_id) || str(share.intentId), dataKeyBase64: toBase64(dataKey) };
}
