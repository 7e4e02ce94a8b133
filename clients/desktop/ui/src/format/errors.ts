// Error texts: turns the failures that reach the pages (coded errors of the state
// and transfer layers, network failures, chain refusals, miner exit blockers,
// upload codes) into interface texts.

import { t, type Locale } from "../texts/translate";
import { ownEntry } from "../lib/ownEntry";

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
};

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

export function describeError(error: unknown, locale: Locale, fallback?: string): string {
  const message = messageOf(error);
  const trimmed = message.trim();
  const coded = ownEntry(CODED_ERRORS, trimmed);
  if (coded) return t(locale, coded);
  if (OFFLINE.test(message) || offlineKind(error)) return t(locale, "err_offline");
  const text = (jsonErrorMember(message) ?? message).trim();
  if (text) return text;
  return fallback || t(locale, "err_unknown");
}

// Chain refusals of a broadcast, first match wins.
const SEND_ERRORS: ReadonlyArray<readonly [RegExp, string]> = [
  [/exceeds uint64 wei range/i, "ak_err_limit_over"],
  [/not the current intent owner/i, "share_err_not_owner"],
  [/(expired|deleted|terminating|terminated) intent cannot be transferred/i, "transfer_state_changed"],
  [/insufficient funds|spendable balance .*smaller than/i, "wallet_err_chain_insufficient"],
  [/tx already seen/i, "wallet_err_chain_duplicate"],
  [/sequence mismatch|account sequence/i, "wallet_err_chain_sequence"],
  [/unknown address|does not exist/i, "wallet_err_chain_unknown_account"],
  [/pubKey does not match signer|invalid pubkey/i, "wallet_err_chain_pubkey"],
];

export function friendlySendError(message: string, locale: Locale): string {
  const raw = jsonErrorMember(String(message ?? "")) ?? String(message ?? "");
  const cleaned = raw.replace(/^\s*tx\/broadcast failed:\s*/i, "").replace(/^tx rejected\s*\([^)]*\)\s*:\s*/i, "");
  for (const [pattern, key] of SEND_ERRORS) {
    if (pattern.test(cleaned)) return t(locale, key);
  }
  return cleaned;
}

const EXIT_BLOCKERS: Readonly<Record<string, string>> = {
  active_storage: "min_drain_blocked_storage",
  reserved_assignments: "min_drain_blocked_reserved",
  unfinalized_receipts: "min_drain_blocked_unfinalized",
  cleanup_pending: "min_drain_blocked_cleanup",
  awaiting_repairers: "min_drain_blocked_awaiting",
  scan_truncated: "min_drain_blocked_truncated",
};

export interface ExitBlocker {
  code: string;
  detail?: string;
}

export function exitBlockerText(locale: Locale, blocker: ExitBlocker, escrowPosted: boolean): string {
  if (blocker.code === "escrow_short") {
    return t(locale, escrowPosted ? "min_drain_blocked_escrow" : "min_drain_blocked_escrow_start");
  }
  const key = ownEntry(EXIT_BLOCKERS, blocker.code);
  if (key) return t(locale, key);
  const detail = (blocker.detail ?? "").trim();
  return detail || t(locale, "min_drain_blocked_unknown");
}

const UPLOAD_ERRORS: Readonly<Record<string, string>> = {
  funds: "uploads_err_funds",
  agent_allowance: "uploads_err_agent_allowance",
  agent_key_unavailable: "uploads_err_agent_key",
};

export function uploadErrorText(locale: Locale, code: string): string {
  const key = ownEntry(UPLOAD_ERRORS, code);
  return key ? t(locale, key) : code;
}

export function uploadStatusLabel(locale: Locale, status: string): string {
  return t(locale, `upload_status_${status}`);
}
