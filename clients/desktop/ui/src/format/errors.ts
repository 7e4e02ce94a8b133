// Error texts: turns the failures that reach the pages (coded errors of the state
// and transfer layers, network failures, chain refusals, miner exit blockers,
// upload codes) into interface texts. Each is first a phrase (a key and its values), so
// that what is kept (a notice) is written out in the language of the moment it is read;
// the `...Text` forms write it out at once.

import { faultOf, type Fault, type FaultId } from "../lib/fault";
import { phrase, say, verbatim, type Phrase, type PhraseValue } from "../texts/phrase";
import { t, type Locale } from "../texts/translate";
import { isTextKey } from "../texts/translations";
import { outsideText } from "../lib/outsideText";
import { ownEntry } from "../lib/ownEntry";
import { saidOfCode, saidTextOfError, type SaidText } from "../lib/saidCode";

// The staking flow's refusal of a delegation the balance cannot pay with its fee.
export const STAKING_BALANCE_SHORT = "staking_balance_short";

// The coded error messages the lower layers fail with, and the text key each shows.
export const CODED_ERRORS: Readonly<Record<string, string>> = {
  keyring_unavailable: "err_keyring_unavailable",
  keyring_encrypt_failed: "err_keyring_encrypt_failed",
  keyring_locked: "err_keyring_locked",
  account_not_on_chain: "wallet_err_chain_unknown_account",
  transfer_to_self: "transfer_to_self",
  transfer_not_owner: "transfer_not_owner",
  transfer_not_finalized: "transfer_not_finalized",
  transfer_listed_on_market: "transfer_listed_on_market",
  transfer_key_unrecoverable: "transfer_key_unrecoverable",
  transfer_key_mismatch: "transfer_key_mismatch",
  transfer_recipient_not_ready: "transfer_recipient_not_ready",
  transfer_bad_address: "transfer_bad_address",
  transfer_zero_address: "transfer_zero_address",
  transfer_tx_rejected: "transfer_tx_rejected",
  transfer_not_applied: "transfer_not_applied",
  // The signer's refusal while the wallet's key is not unlocked (in the page or natively).
  "wallet is locked; unlock it before signing": "err_wallet_locked",
  "wallet is locked in the main process": "err_wallet_locked",
  [STAKING_BALANCE_SHORT]: "st_err_balance",
};

// The codes failures carry in their `code` member, and the text key each shows.
export const ERROR_CODES: Readonly<Record<string, string>> = {
  pay_auth_cancelled: "pay_auth_cancelled",
};

function codeOf(error: unknown): string {
  const code = error !== null && typeof error === "object" ? (error as { code?: unknown }).code : undefined;
  return typeof code === "string" ? code : "";
}

const OFFLINE = /failed to fetch|networkerror|err_[a-z]+|econnrefused|load failed|abort|timed out/i;

function messageOf(error: unknown): string {
  if (error !== null && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error ?? "");
}

// The text of the "error" member when the whole text is a JSON object holding one.
function jsonErrorMember(text: string): string | null {
  const trimmed = text.trim();
  if (!trimmed.startsWith("{")) return null;
  try {
    const parsed: unknown = JSON.parse(trimmed);
    if (parsed !== null && typeof parsed === "object" && !Array.isArray(parsed) && "error" in parsed) {
      const member = (parsed as { error: unknown }).error;
      return typeof member === "string" ? member : JSON.stringify(member);
    }
  } catch {
    // Not JSON: the message is shown as it is.
  }
  return null;
}

// The gateway client's own failures say in their kind that the node could not be reached (their
// message is in one language only).
function offlineKind(error: unknown): boolean {
  const kind = error !== null && typeof error === "object" ? (error as { kind?: unknown }).kind : undefined;
  return kind === "network" || kind === "timeout";
}

// What a failure says: the text of its code, "offline" for a failure to reach the node, else its
// own message (from outside, in no known language), else `fallback`, else "unknown".
export function errorPhrase(error: unknown, fallback?: Phrase): Phrase {
  const fault = faultOf(error);
  if (fault) return faultPhrase(fault);
  const said = saidOf(error);
  if (said) return said;
  const message = messageOf(error);
  const trimmed = message.trim();
  const coded = ownEntry(CODED_ERRORS, trimmed) ?? ownEntry(ERROR_CODES, codeOf(error));
  if (coded) return phrase(coded);
  if (OFFLINE.test(message) || offlineKind(error)) return phrase("err_offline");
  const text = (jsonErrorMember(message) ?? message).trim();
  if (text) return verbatim(text);
  return fallback ?? phrase("err_unknown");
}

export function describeError(error: unknown, locale: Locale, fallback?: string): string {
  return say(locale, errorPhrase(error, fallback ? verbatim(fallback) : undefined));
}

// The text a native refusal names (its `said` member: a key of the tables and that text's
// values, texts and numbers only), or null for any other failure or a key the tables lack.
function saidOf(error: unknown): Phrase | null {
  return saidPhrase(saidTextOfError(error));
}

function saidPhrase(said: SaidText | null): Phrase | null {
  return said && isTextKey(said.key) ? phrase(said.key, said.values) : null;
}

// The text of each fault the engines raise (lib/fault.ts).
export const FAULT_KEYS: Readonly<Record<FaultId, string>> = {
  tx_failed: "err_tx_failed",
  tx_unconfirmed: "err_tx_unconfirmed",
  broadcast_timeout: "err_broadcast_timeout",
  create_unconfirmed: "err_create_unconfirmed",
  create_timeouts: "err_create_timeouts",
  finalize_rejected: "err_finalize_rejected",
  finalize_unconfirmed: "err_finalize_unconfirmed",
  invalid_amount: "err_invalid_amount",
  response_too_large: "err_response_too_large",
  invalid_answer: "err_invalid_answer",
  gateway_unavailable: "err_gateway_unavailable",
  missing_chain_id: "err_missing_chain_id",
  cancelled: "err_cancelled",
  share_address_malformed: "sh_err_bad_recipient",
  share_not_recipient: "sh_err_not_recipient",
  share_needs_secret: "sh_err_need_code",
  too_few_shards: "data_download_too_few_shards",
};

// A transaction kind by its name in the history ("tx_type_" and the kind), else as given.
export function txKindPhrase(kind: string): Phrase {
  const key = `tx_type_${kind}`;
  return isTextKey(key) ? phrase(key) : verbatim(kind);
}

function faultPhrase(fault: Fault): Phrase {
  const values: Record<string, PhraseValue> = { ...fault.values };
  if (typeof values.what === "string") values.what = txKindPhrase(values.what);
  // The chain's log of a refused transaction, as it reached us.
  if (typeof values.log === "string") values.log = outsideText(values.log);
  if (fault.id === "tx_failed") return phrase(values.log === undefined || values.log === "" ? "err_tx_failed" : "err_tx_failed_log", values);
  return phrase(FAULT_KEYS[fault.id], values);
}

// Chain refusals of a broadcast, first match wins.
export const SEND_ERRORS: ReadonlyArray<readonly [RegExp, string]> = [
  [/exceeds uint64 wei range/i, "ak_err_limit_over"],
  [/not the current intent owner/i, "share_err_not_owner"],
  [/(expired|deleted|terminating|terminated) intent cannot be transferred/i, "transfer_state_changed"],
  [/insufficient funds|spendable balance .*smaller than/i, "wallet_err_chain_insufficient"],
  [/tx already seen/i, "wallet_err_chain_duplicate"],
  [/sequence mismatch|account sequence/i, "wallet_err_chain_sequence"],
  [/unknown address|does not exist/i, "wallet_err_chain_unknown_account"],
  [/pubKey does not match signer|invalid pubkey/i, "wallet_err_chain_pubkey"],
];

function knownRefusal(text: string): Phrase | null {
  for (const [pattern, key] of SEND_ERRORS) {
    if (pattern.test(text)) return phrase(key);
  }
  return null;
}

function sendMessagePhrase(message: string): Phrase {
  const raw = jsonErrorMember(String(message ?? "")) ?? String(message ?? "");
  const cleaned = raw.replace(/^\s*tx\/broadcast failed:\s*/i, "").replace(/^tx rejected\s*\([^)]*\)\s*:\s*/i, "");
  return knownRefusal(cleaned) ?? verbatim(cleaned);
}

// A failed send: `errorPhrase`, with the chain's known refusals in their own words (a refusal
// of another kind keeps the chain's log inside its text).
export function sendErrorPhrase(error: unknown): Phrase {
  const fault = faultOf(error);
  const log = fault?.id === "tx_failed" ? fault.values?.log : undefined;
  const known = typeof log === "string" ? knownRefusal(log) : null;
  if (known) return known;
  const described = errorPhrase(error);
  return "verbatim" in described ? sendMessagePhrase(described.verbatim) : described;
}

// `sendErrorPhrase` written out in `locale`.
export function sendErrorText(locale: Locale, error: unknown): string {
  return say(locale, sendErrorPhrase(error));
}

export function friendlySendError(message: string, locale: Locale): string {
  return say(locale, sendMessagePhrase(message));
}

export const EXIT_BLOCKERS: Readonly<Record<string, string>> = {
  active_storage: "min_drain_blocked_storage",
  reserved_assignments: "min_drain_blocked_reserved",
  active_receipts: "min_drain_blocked_receipts",
  unfinalized_receipts: "min_drain_blocked_unfinalized",
  cleanup_pending: "min_drain_blocked_cleanup",
  awaiting_repairers: "min_drain_blocked_awaiting",
  scan_truncated: "min_drain_blocked_truncated",
};

export interface ExitBlocker {
  code: string;
  detail?: string;
}

export function exitBlockerPhrase(blocker: ExitBlocker, escrowPosted: boolean): Phrase {
  if (blocker.code === "escrow_short") {
    return phrase(escrowPosted ? "min_drain_blocked_escrow" : "min_drain_blocked_escrow_start");
  }
  const key = ownEntry(EXIT_BLOCKERS, blocker.code);
  if (key) return phrase(key);
  const detail = (blocker.detail ?? "").trim();
  return detail ? verbatim(detail) : phrase("min_drain_blocked_unknown");
}

export function exitBlockerText(locale: Locale, blocker: ExitBlocker, escrowPosted: boolean): string {
  return say(locale, exitBlockerPhrase(blocker, escrowPosted));
}

// The codes the upload queue writes into a task's `lastError`, and the text of each; "chain_"
// and the chain's status of an order that ended there; a native refusal's kept line
// (lib/saidCode) is the text it names.
export const UPLOAD_ERRORS: Readonly<Record<string, string>> = {
  funds: "uploads_err_funds",
  agent_allowance: "uploads_err_agent_allowance",
  agent_key_unavailable: "uploads_err_agent_key",
  source_missing: "uploads_err_source_missing",
  source_changed: "uploads_err_source_changed",
  collection_append_failed: "uploads_err_collection_append",
  user_stop: "uploads_err_user_stop",
  deadline_close: "uploads_err_deadline_close",
  no_envelope: "uploads_err_no_envelope",
  terminate_failed: "uploads_err_terminate_failed",
  "cannot resume upload: nonce_unavailable": "data_resume_no_nonce",
};

// The shard sending's failure when too few segments reached enough receipts on enough miners,
// the causes (each miner's refusal, the distinct miners' counts) after it.
const INCOMPLETE_UPLOAD = /^only (\d+)\/(\d+) segments reached \d+ receipts on \d+ distinct miners/;

export function uploadErrorPhrase(code: string): Phrase {
  const key = ownEntry(UPLOAD_ERRORS, code);
  if (key) return phrase(key);
  const incomplete = INCOMPLETE_UPLOAD.exec(code);
  if (incomplete) return phrase("uploads_err_incomplete", { done: incomplete[1]!, total: incomplete[2]! });
  const kept = saidOfCode(code);
  if (kept) return saidPhrase(kept.said) ?? verbatim(kept.message || code);
  const chain = /^chain_([a-z_]+)$/.exec(code);
  if (chain) return phrase("uploads_err_chain_status", { status: chain[1]! });
  return verbatim(code);
}

export function uploadErrorText(locale: Locale, code: string): string {
  return say(locale, uploadErrorPhrase(code));
}

// What a failure's text leaves out and a person may still want to read: the shard sending's own
// words (each miner's refusal) where its text says only that too few miners took the shards;
// "" for every other failure, whose text says all it has.
export function uploadErrorDetail(code: string): string {
  return INCOMPLETE_UPLOAD.test(code) ? code : "";
}

export function uploadStatusLabel(locale: Locale, status: string): string {
  return t(locale, `upload_status_${status}`);
}
