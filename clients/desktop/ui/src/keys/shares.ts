import { sha256 } from "@noble/hashes/sha256";
import { envelopeAuthorization, envelopeAuthorizationWithSigner, envelopeFields, missingEnvelopePermissions, type EnvelopeAuthorization } from "./envelopeAuth";
import {
  ECDH_WRAP_ALGORITHM,
  SHARE_WRAP_ALGORITHM,
  buildAddressEnvelope,
  ecdhUnwrap,
  ecdhUnwrapWithSharedSecret,
  hashDataKey,
  parseChainEnvelope,
  unwrap,
  verifyDataKey,
  wrap,
  type ChainEnvelope,
  type EnvelopeRecord,
} from "./envelopes";
import { concatBytes, fromBase64, hexToBytes, randomBytes, stripHexPrefix, toBase64, toBase64Url, utf8Bytes } from "./keyBytes";
import { bytesToHexString } from "../encoding/hex";
import { KeyError } from "./keyError";

// Shares of one private file: a passcode share, whose envelope is wrapped under a key
// stretched from a secret that travels in the link, or an address-bound share for one
// account's registered encryption key. The chain's transaction layer is given by the caller.

export const SHARE_KDF_NAME = "PBKDF2-SHA256/share-v1";
export const PBKDF2_ITERATIONS = 310_000;
export const SHARE_MEMO = "zelk-share";
export const DESKTOP_SHARE_BASE = "zelk://open";
// The chain names an envelope the owner signed itself by the SHA-256 of this tag and the
// envelope's signed digest; a share's id is its envelope's id.
export const DIRECT_ENVELOPE_TAG = "ostrel/storage/envelope/direct";
// How long a new share is looked for in the listing after its transaction was accepted.
export const SHARE_LISTING_ATTEMPTS = 60;
export const SHARE_LISTING_INTERVAL_MS = 1_000;
export const SHARE_NOT_LISTED = "share not found after broadcast";
export const SHARE_REVOKED = "share has been revoked";

export async function pbkdf2Sha256(password: string, salt: Uint8Array, iterations: number): Promise<Uint8Array<ArrayBuffer>> {
  const key = await crypto.subtle.importKey("raw", utf8Bytes(password), "PBKDF2", false, ["deriveBits"]);
  const bits = await crypto.subtle.deriveBits({ name: "PBKDF2", hash: "SHA-256", salt: new Uint8Array(salt), iterations }, key, 256);
  return new Uint8Array(bits);
}

export function generateShareSecret(): string {
  return toBase64Url(randomBytes(16));
}

export function normalizeShareSecret(text: string): string {
  return text.replace(/\s+/g, "");
}

export function shareLink(base: string, shareId: string, secret?: string): string {
  const fragment = secret ? `#key=${secret}` : "";
  const trimmed = base.replace(/\/+$/, "");
  return trimmed === "" ? `share:${shareId}${fragment}` : `${trimmed}/share/${shareId}${fragment}`;
}

export interface ParsedShareLink {
  shareId: string;
  accessCode?: string;
  recipient?: string;
}

function decoded(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

export function parseShareLink(text: string): ParsedShareLink {
  const trimmed = text.trim();
  if (trimmed === "") return { shareId: "" };
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return { shareId: trimmed };
  }
  // A custom scheme's path is opaque to some URL parsers: read it from the text itself.
  const beforeFragment = trimmed.split("#")[0] as string;
  const marker = beforeFragment.indexOf("/share/");
  const shareId = marker < 0 ? decoded(trimmed) : decoded(beforeFragment.slice(marker + 7).split(/[/?]/)[0] as string);
  const out: ParsedShareLink = { shareId };
  if (url.hash.length > 1) {
    const params = new URLSearchParams(url.hash.slice(1));
    const key = params.get("key");
    const recipient = params.get("recipient");
    if (key !== null) out.accessCode = key;
    if (recipient !== null) out.recipient = recipient;
  }
  return out;
}

// The chain's answer to a broadcast: null when it was accepted, else its code and text.
export function chainRefusal(answer: unknown): { code: number; text: string } | null {
  const top = answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const inner = top.tx_response !== null && typeof top.tx_response === "object" ? (top.tx_response as Record<string, unknown>) : top;
  const code = typeof inner.code === "number" ? inner.code : typeof top.code === "number" ? top.code : 0;
  if (code === 0) return null;
  const text = [inner.raw_log, inner.log, top.raw_log, top.message, top.error].find((v): v is string => typeof v === "string" && v !== "") ?? "";
  return { code, text };
}

export interface ShareAgent {
  agentAddress: string;
  privateKey: string;
  permissions: readonly string[];
}

// What share creation needs of the chain: the transaction layer sends the authorised envelope.
export interface ShareChain {
  evmChainId(): Promise<number | bigint>;
  chainId(): Promise<string>;
  registeredEncryptionKey(address: string): Promise<string | null>;
  // Sends one MsgPutKeyEnvelope signed by the owner (or, with `agent`, through the agent path)
  // with memo "zelk-share"; gives the broadcast answer.
  putKeyEnvelope(envelope: EnvelopeRecord, authorization: EnvelopeAuthorization, memo: string, agent?: ShareAgent): Promise<unknown>;
  listShares(filter: { shareId?: string; owner?: string; intentId?: string; recipient?: string }): Promise<unknown>;
  // Waits between two looks at the listing; a timer unless given.
  pause?(ms: number): Promise<void>;
  // The block's result of the transaction `hash` ("code", "log"), or null until it is in a block.
  txResult?(hash: string): Promise<unknown>;
}

export interface CreateShareOptions {
  intentId: string;
  owner: string;
  dataKey: Uint8Array;
  shareBaseUrl: string;
  includeSecretInUrl: boolean;
  secret?: string;
  recipient?: string;
  expiresAtUnix?: number;
  privateKey?: string;
  signer?: { signDigest(digest: Uint8Array): Promise<Uint8Array> };
  agent?: ShareAgent;
}

export interface CreatedShare {
  shareId: string;
  url: string;
  accessCode: string;
  recipient: string;
  intentId: string;
}

export async function buildPasscodeEnvelope(
  intentId: string,
  owner: string,
  dataKey: Uint8Array,
  secret: string,
  expiresAtUnix = 0,
  chainId = "",
  iterations = PBKDF2_ITERATIONS,
): Promise<EnvelopeRecord> {
  if (iterations < PBKDF2_ITERATIONS) throw new KeyError("share KDF below the client minimum");
  const salt = randomBytes(16);
  const key = await pbkdf2Sha256(secret, salt, iterations);
  const wrapped = await wrap(dataKey, key, SHARE_WRAP_ALGORITHM, randomBytes(12));
  return {
    intentId,
    owner,
    recipient: "share",
    recipientType: "share",
    algorithm: SHARE_WRAP_ALGORITHM,
    ...wrapped,
    dataKeyHash: await hashDataKey(dataKey),
    chainId,
    keyEpoch: 0,
    expiresAtUnix,
    kdf: { name: SHARE_KDF_NAME, salt: toBase64(salt), memory_kib: 0, iterations, parallelism: 1 },
  };
}

function obj(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
}
function str(value: unknown): string {
  return typeof value === "string" ? value : "";
}
function listOf(answer: unknown, key: string): Record<string, unknown>[] {
  const list = obj(answer)[key];
  return Array.isArray(list) ? list.map(obj) : [];
}

async function authorize(envelope: EnvelopeRecord, options: CreateShareOptions, evmChainId: number | bigint): Promise<EnvelopeAuthorization> {
  if (options.privateKey) return envelopeAuthorization(envelope, { evmChainId, ownerPrivateKey: options.privateKey });
  if (options.signer) {
    const signer = options.signer;
    return envelopeAuthorizationWithSigner(envelope, { evmChainId, ownerAddress: options.owner, signDigest: (d) => signer.signDigest(d) });
  }
  if (options.agent) {
    const missing = missingEnvelopePermissions(envelope.recipientType, options.agent.permissions);
    if (missing.length > 0) {
      throw new KeyError(`sharing needs the ${missing.join(" + ")} permission: the owner must grant share_data (alongside manage_data) before an Agent Key can share`);
    }
    return envelopeAuthorization(envelope, { evmChainId, agentPrivateKey: options.agent.privateKey });
  }
  throw new KeyError("creating a share envelope needs the owner signing key or an Agent Key granted share_data");
}

// The id the chain gives the share of `envelope` signed by its owner (or an agent key) for the
// EVM chain `evmChainId`: 64 lower-case hex digits.
export function shareIdOfEnvelope(envelope: EnvelopeRecord, evmChainId: number | bigint): string {
  const { digest } = envelopeFields(envelope, { evmChainId });
  return bytesToHexString(sha256(concatBytes(utf8Bytes(DIRECT_ENVELOPE_TAG), digest))).toLowerCase();
}

const sameShareId = (a: string, b: string) => stripHexPrefix(a.trim()).toLowerCase() === stripHexPrefix(b.trim()).toLowerCase();

function refusalError(refusal: { code: number; text: string }): KeyError {
  return new KeyError(`share transaction failed (code ${refusal.code})${refusal.text ? `: ${refusal.text}` : ""}`);
}

function txHashOfAnswer(answer: unknown): string {
  const top = obj(answer);
  const inner = obj(top.tx_response);
  return str(inner.txhash) || str(top.txhash);
}

// Looks for `shareId` in the listing until it shows; a transaction its block refused fails with
// the chain's text as soon as its result is known.
async function waitUntilListed(chain: ShareChain, shareId: string, answer: unknown): Promise<void> {
  const pause = chain.pause ? (ms: number) => chain.pause!(ms) : (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
  const hash = txHashOfAnswer(answer);
  for (let attempt = 0; attempt < SHARE_LISTING_ATTEMPTS; attempt += 1) {
    if (attempt > 0) await pause(SHARE_LISTING_INTERVAL_MS);
    const listed = listOf(await chain.listShares({ shareId }), "shares").some((s) => sameShareId(str(s.share_id) || str(s.shareId), shareId));
    if (listed) return;
    if (hash !== "" && chain.txResult) {
      const result = await chain.txResult(hash);
      const refusal = result === null || result === undefined ? null : chainRefusal(result);
      if (refusal) throw refusalError(refusal);
    }
  }
  throw new KeyError(SHARE_NOT_LISTED);
}

// A refused envelope transaction fails with the chain's own text and nothing is looked up, so a
// refusal never comes back as an older share paired with the new secret.
export async function createShare(chain: ShareChain, options: CreateShareOptions): Promise<CreatedShare> {
  const chainId = await chain.chainId();
  const secret = options.secret ? normalizeShareSecret(options.secret) : generateShareSecret();
  const recipient = (options.recipient ?? "").trim().toLowerCase();
  const expiresAtUnix = options.expiresAtUnix ?? 0;
  let envelope: EnvelopeRecord;
  if (recipient !== "") {
    const key = await chain.registeredEncryptionKey(recipient);
    if (!key) throw new KeyError("recipient has not enabled receiving (no registered encryption key)");
    envelope = await buildAddressEnvelope(options.intentId, options.owner, options.dataKey, recipient, key, chainId, expiresAtUnix);
  } else {
    envelope = await buildPasscodeEnvelope(options.intentId, options.owner, options.dataKey, secret, expiresAtUnix, chainId);
  }
  const evmChainId = await chain.evmChainId();
  const authorization = await authorize(envelope, options, evmChainId);
  const answer = await chain.putKeyEnvelope(envelope, authorization, SHARE_MEMO, options.privateKey || options.signer ? undefined : options.agent);
  const refusal = chainRefusal(answer);
  if (refusal) throw refusalError(refusal);

  // The link names the share this transaction made: its id follows from what was signed, and it
  // is given out only once the listing shows it, never an older share of the same file.
  const shareId = shareIdOfEnvelope(envelope, evmChainId);
  await waitUntilListed(chain, shareId, answer);
  const passcode = recipient === "";
  return {
    shareId,
    url: shareLink(options.shareBaseUrl, shareId, passcode && options.includeSecretInUrl ? secret : undefined),
    accessCode: passcode ? secret : "",
    recipient,
    intentId: options.intentId,
  };
}

export interface OpenedShare {
  intentId: string;
  dataKeyBase64: string;
}

type ShareLister = Pick<ShareChain, "listShares">;

async function listed(gateway: ShareLister, filter: Parameters<ShareChain["listShares"]>[0]) {
  const answer = await gateway.listShares(filter);
  return { shares: listOf(answer, "shares"), envelopes: listOf(answer, "envelopes") };
}

async function checkedKey(key: Uint8Array, hash: string): Promise<void> {
  if (hash !== "" && !(await verifyDataKey(key, hash))) throw new KeyError("share data key does not match intent");
}

function shareIterations(envelope: ChainEnvelope): number {
  const iterations = envelope.kdfIterations || PBKDF2_ITERATIONS;
  if (iterations < PBKDF2_ITERATIONS) throw new KeyError("share KDF below the client minimum");
  return iterations;
}

// The data key of a share, or null when the share has no envelope of the current kinds.
export async function openShare(
  gateway: ShareLister,
  shareId: string,
  secretText: string,
  walletAddress: string | null,
  ownEncryptionPrivateKey: string | null,
  sharedSecret: ((ephemeralPublicKey: string) => Promise<Uint8Array>) | null,
): Promise<OpenedShare | null> {
  const { shares, envelopes: raw } = await listed(gateway, { shareId });
  const share = shares[0];
  if (!share) throw new KeyError("share not found");
  const intentId = str(share.intent_id) || str(share.intentId);
  const hash = stripHexPrefix(str(share.data_key_hash) || str(share.dataKeyHash));
  // A revoked share opens no more, whatever a listing still returns for it.
  if (share.revoked === true || share.revoked === "true") throw new KeyError(SHARE_REVOKED);
  const envelopes = raw.map(parseChainEnvelope).filter((e) => !e.revoked);
  if (raw.length > 0 && envelopes.length === 0) throw new KeyError(SHARE_REVOKED);
  const wallet = (walletAddress ?? "").trim().toLowerCase();

  const address = envelopes.find((e) => e.algorithm === ECDH_WRAP_ALGORITHM);
  if (address) {
    if (wallet === "" || address.recipient.toLowerCase() !== wallet) throw new KeyError(`this share is addressed to ${address.recipient}`);
    if (!sharedSecret && !ownEncryptionPrivateKey) throw new KeyError("this wallet has no encryption key for this share");
    const key = sharedSecret
      ? await ecdhUnwrapWithSharedSecret(address, await sharedSecret(address.ephemeralPublicKey), address.recipient)
      : await ecdhUnwrap(address, ownEncryptionPrivateKey as string, address.recipient);
    await checkedKey(key, hash);
    return { intentId, dataKeyBase64: toBase64(key) };
  }

  const envelope = envelopes.find((e) => e.algorithm === SHARE_WRAP_ALGORITHM);
  if (!envelope) return null;
  if (envelope.recipientType === "address" && envelope.recipient.toLowerCase() !== wallet) {
    throw new KeyError("address share does not match the current wallet");
  }
  // The chain keeps the KDF salt as the envelope's salt (hex); a listing may give it as the
  // KDF record's base64 instead.
  const kdfSalt = envelope.kdfSalt !== "" ? fromBase64(envelope.kdfSalt, "kdf salt") : envelope.salt !== "" ? hexToBytes(envelope.salt) : null;
  if (!kdfSalt || kdfSalt.length === 0) throw new KeyError("share envelope has no KDF parameters");
  const iterations = shareIterations(envelope);
  const secret = normalizeShareSecret(secretText);
  const password = envelope.recipientType === "address" ? `${secret}:${envelope.recipient.toLowerCase()}` : secret;
  const wrapping = await pbkdf2Sha256(password, kdfSalt, iterations);
  const key = await unwrap(envelope.encryptedDataKey, envelope.nonce, wrapping, envelope.algorithm || SHARE_WRAP_ALGORITHM);
  await checkedKey(key, hash);
  return { intentId, dataKeyBase64: toBase64(key) };
}
