// Moving a finished file to another account: for a private file the new owner first gets an
// address envelope of the data key, then the intent moves, both in one gateway-built
// transaction, and the new owner is confirmed on the chain. Every failure is one of the codes
// below, which the text table turns into the user's sentence.
import { hasEncryptionRecord } from "../chain/answers";
import type { ChainApi } from "../chain/chainApi";
import { gatewayEvmRpcUrl, resolveEvmChainId } from "../chain/evm/evm";
import { type JsonMessage, msgTransferIntent } from "../chain/tx/jsonMessages";
import { ownerExec } from "../chain/tx/ownerTx";
import { accountContext } from "../chain/tx/submit";
import type { TxSigner } from "../chain/tx/txSigner";
import { envelopeAuthorization, envelopeAuthorizationWithSigner } from "../keys/envelopeAuth";
import { buildAddressEnvelope, parseChainEnvelope, verifyDataKey } from "../keys/envelopes";
import { sameAccount } from "../keys/accountAddress";
import { stripHexPrefix } from "../keys/keyBytes";
import { KeyError } from "../keys/keyError";
import { type AgentKeyRecordForRecovery, recoverDataKey } from "../keys/recoverDataKey";
import { putKeyEnvelopeJson } from "./envelopeTx";
import { registeredEncryptionPublicKey } from "./registeredKey";
import { chainRefusal } from "../keys/shares";
import { txHashOf } from "./txAnswer";
import { ApiError } from "../chain/http/apiError";
import { type InclusionOptions, waitForTxSuccess } from "../uploads/txOutcome";

export const TRANSFER_ERROR = {
  self: "transfer_to_self",
  notOwner: "transfer_not_owner",
  notFinalized: "transfer_not_finalized",
  listed: "transfer_listed_on_market",
  keyUnrecoverable: "transfer_key_unrecoverable",
  keyMismatch: "transfer_key_mismatch",
  recipientNotReady: "transfer_recipient_not_ready",
  badAddress: "transfer_bad_address",
  zeroAddress: "transfer_zero_address",
  rejected: "transfer_tx_rejected",
  notApplied: "transfer_not_applied",
} as const;

export class TransferError extends Error {
  constructor(readonly code: (typeof TRANSFER_ERROR)[keyof typeof TRANSFER_ERROR]) {
    super(code);
    this.name = "TransferError";
  }
}

export function normalizeAddress(text: string): string {
  const address = text.trim().toLowerCase();
  if (!/^0x[0-9a-f]{40}$/.test(address)) throw new TransferError(TRANSFER_ERROR.badAddress);
  if (/^0x0{40}$/.test(address)) throw new TransferError(TRANSFER_ERROR.zeroAddress);
  return address;
}

export type TransferStep = "checking" | "recovering_key" | "envelope" | "broadcast";

export interface TransferOptions {
  intentId: string;
  owner: string;
  newOwner: string;
  privateKey?: string;
  masterSigner?: TxSigner;
  masterVaultKey?: Uint8Array;
  masterEncryptionPrivateKey?: string;
  ecdhSharedSecret?: (ephemeralPublicKey: string) => Promise<Uint8Array>;
  agentKeys?: readonly AgentKeyRecordForRecovery[];
  listingActive?: Readonly<Record<string, boolean>>;
  onStep?: (step: TransferStep) => void;
  // The waits between the confirming reads (400 ms each unless a test says otherwise).
  confirmWaitMs?: number;
  // How long the transfer's block is waited for before the confirming reads.
  inclusion?: InclusionOptions;
}

export interface TransferResult {
  txhash: string;
  intentId: string;
  newOwner: string;
  envelopeWritten: boolean;
}

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
}

function intentOf(answer: unknown): Record<string, unknown> {
  const top = record(answer);
  return top.intent !== undefined ? record(top.intent) : top;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

// The intent's user names the account in either form: the chain's gateway may write it in
// bech32 (with the "0x" form beside it as `user_evm`).
async function currentUser(api: ChainApi, intentId: string): Promise<string> {
  try {
    return text(intentOf(await api.getIntent(intentId)).user);
  } catch {
    return "";
  }
}

export async function transferOwnership(api: ChainApi, o: TransferOptions): Promise<TransferResult> {
  const newOwner = normalizeAddress(o.newOwner);
  const owner = o.owner.trim().toLowerCase();
  if (newOwner === owner) throw new TransferError(TRANSFER_ERROR.self);

  o.onStep?.("checking");
  const intent = intentOf(await api.getIntent(o.intentId));
  if (!sameAccount(text(intent.user), owner)) throw new TransferError(TRANSFER_ERROR.notOwner);
  const storage = text(intent.storage_status);
  if (text(intent.status) !== "finalized" || storage === "deleted" || storage === "terminating") throw new TransferError(TRANSFER_ERROR.notFinalized);
  if (o.listingActive?.[o.intentId]) throw new TransferError(TRANSFER_ERROR.listed);

  const context = await accountContext(api, owner);
  const messages: JsonMessage[] = [];
  let envelopeWritten = false;
  // The chain's view of a public intent carries an empty encryption record.
  const encryption = intent.encryption;
  if (hasEncryptionRecord(encryption)) {
    o.onStep?.("recovering_key");
    const recover: Parameters<typeof recoverDataKey>[2] = { masterAddress: owner, chainId: context.chainId };
    if (o.masterVaultKey) recover.masterVaultKey = o.masterVaultKey;
    if (o.masterEncryptionPrivateKey) recover.masterEncryptionPrivateKey = o.masterEncryptionPrivateKey;
    if (o.ecdhSharedSecret) recover.ecdhSharedSecret = o.ecdhSharedSecret;
    if (o.agentKeys) recover.agentKeys = o.agentKeys;
    // No key source at all, or envelopes that do not open, is the one code; gateway failures pass.
    const dataKey = await recoverDataKey(api, o.intentId, recover).catch((err: unknown) => {
      if (err instanceof KeyError) return null;
      throw err;
    });
    if (!dataKey) throw new TransferError(TRANSFER_ERROR.keyUnrecoverable);
    const hash = stripHexPrefix(text(record(encryption).key_hash) || text(record(encryption).keyHash)).toLowerCase();
    if (hash !== "" && !(await verifyDataKey(dataKey, hash))) throw new TransferError(TRANSFER_ERROR.keyMismatch);

    const listed = record(await api.listKeyEnvelopes({ intentId: o.intentId })).envelopes;
    const held = (Array.isArray(listed) ? listed : []).map(parseChainEnvelope).some((e) => e.recipientType === "address" && !e.revoked && e.recipient.toLowerCase() === newOwner);
    if (!held) {
      const key = await registeredEncryptionPublicKey(api, newOwner);
      if (!key) throw new TransferError(TRANSFER_ERROR.recipientNotReady);
      o.onStep?.("envelope");
      const envelope = await buildAddressEnvelope(o.intentId, owner, dataKey, newOwner, key, context.chainId, 0);
      const evmChainId = await resolveEvmChainId(gatewayEvmRpcUrl(api.getBaseUrl()), api.getFetchImpl());
      let auth;
      if (o.privateKey) auth = envelopeAuthorization(envelope, { evmChainId, ownerPrivateKey: o.privateKey });
      else if (o.masterSigner) {
        const signer = o.masterSigner;
        auth = await envelopeAuthorizationWithSigner(envelope, { evmChainId, ownerAddress: owner, signDigest: (d) => signer.signDigest(d) });
      } else throw new TransferError(TRANSFER_ERROR.keyUnrecoverable);
      messages.push(putKeyEnvelopeJson(owner, o.intentId, auth));
      envelopeWritten = true;
    }
  }
  messages.push(msgTransferIntent(owner, o.intentId, newOwner));

  o.onStep?.("broadcast");
  const exec: Parameters<typeof ownerExec>[1] = { messages, master: owner, memo: "zelk-transfer", chainId: context.chainId, gasPriceWei: context.gasPriceWei };
  if (o.masterSigner) exec.signer = o.masterSigner;
  else if (o.privateKey) exec.privateKey = o.privateKey;
  const answer = await ownerExec(api, exec);
  if (chainRefusal(answer)) throw new TransferError(TRANSFER_ERROR.rejected);

  // The broadcast's answer says only that the transaction entered the mempool: the owner is read
  // once its block is in (three quick reads right after the broadcast end before a block that
  // takes a second, and then call a transfer that is about to apply not applied). A refusal in
  // the block is the rejection; a block that cannot be confirmed leaves it to the reads.
  const hash = txHashOf(answer);
  if (hash !== "") {
    try {
      await waitForTxSuccess(api, "intent_transferred", hash, null, o.inclusion);
    } catch (err) {
      if (err instanceof ApiError && err.code === "tx_failed") throw new TransferError(TRANSFER_ERROR.rejected);
    }
  }
  const wait = o.confirmWaitMs ?? 400;
  for (let read = 0; read < 3; read++) {
    if (read > 0) await new Promise((r) => setTimeout(r, wait));
    if (sameAccount(await currentUser(api, o.intentId), newOwner)) return { txhash: txHashOf(answer), intentId: o.intentId, newOwner, envelopeWritten };
  }
  throw new TransferError(TRANSFER_ERROR.notApplied);
}
