// A failure named for the interface to put into words. Engines hold no texts: a failure they
// want a person to read carries a fault, an id from the closed list below with the values its
// text shows, and the interface keeps the text of each id in both of its languages
// (format/errors.ts). The error's own message stays as it is for logs and developers.

// Every fault an engine raises. A new one is added here, and the interface's error texts do
// not compile until they give it a text.
export const FAULT_IDS = [
  // The chain refused a transaction: `what` (a transaction kind below), `code`, `log` (the
  // chain's own text, possibly empty).
  "tx_failed",
  // A broadcast transaction that was not seen in a block before the wait ended: `what`, `hash`.
  "tx_unconfirmed",
  // A broadcast that did not answer in time: `ms`.
  "broadcast_timeout",
  // The storage order's creation is on the chain, its order not visible yet.
  "create_unconfirmed",
  // The creation's broadcast timed out twice.
  "create_timeouts",
  // An order that ended before it was finalised: `status`.
  "finalize_rejected",
  // A finalisation broadcast while the order still shows another status: `status`.
  "finalize_unconfirmed",
  // An amount that is not a whole, non-negative number of wei: `label`.
  "invalid_amount",
  // The gateway answered with more than a reply may hold.
  "response_too_large",
  // The gateway answered with text that is not JSON.
  "invalid_answer",
  // The gateway failed without saying why: `status` (HTTP).
  "gateway_unavailable",
  // The gateway's status named no chain id, so nothing can be signed for it.
  "missing_chain_id",
  // The work was cancelled.
  "cancelled",
  // A download segment of which too few shards could be had: `segment` (counted from 1), `got`,
  // `needed`.
  "too_few_shards",
  // An address share: a malformed recipient, a wallet that is not its recipient, a link
  // without its secret part.
  "share_address_malformed",
  "share_not_recipient",
  "share_needs_secret",
] as const;

export type FaultId = (typeof FAULT_IDS)[number];

// The transaction kinds a `what` names: the chain's message kinds as the history lists them.
export const TX_KINDS = [
  "create_intent",
  "key_envelope",
  "batch_commit",
  "finalize",
  "register_miner",
  "deregister_miner",
  "adjust_capacity",
  "delegate",
  "undelegate",
  "withdraw_rewards",
  "transfer",
  "renew_deal",
  "terminate_deal",
  "permanent_fund_topup",
  "share_created",
  "share_revoked",
  "register_encryption_key",
  "register_agent_key",
  "update_agent_key",
  "revoke_agent_key",
  "set_token_policy",
  "remove_token_policy",
  "set_token_mode",
  "collection_create",
  "append_record",
  "remove_record",
  "intent_transferred",
  "settle_intent",
] as const;

export type TxKind = (typeof TX_KINDS)[number];

export interface Fault {
  readonly id: FaultId;
  readonly values?: Readonly<Record<string, string | number>>;
}

// `error` with `fault` attached; the same object.
export function withFault<E extends Error>(error: E, fault: Fault): E & { fault: Fault } {
  return Object.assign(error, { fault });
}

export function faultOf(error: unknown): Fault | undefined {
  if (error === null || typeof error !== "object") return undefined;
  const fault = (error as { fault?: unknown }).fault;
  if (fault === null || typeof fault !== "object") return undefined;
  const id = (fault as { id?: unknown }).id;
  return typeof id === "string" && (FAULT_IDS as readonly string[]).includes(id) ? (fault as Fault) : undefined;
}
