// The rows of the wallet's transaction history: which way an entry moved value and how much,
// the label of its type, and the gas price in gwei.
import { shortAddress } from "./address";
import { formatTokenDecimal, formatWeiOst } from "./amounts";

export interface HistoryEntry {
  tx_id?: string;
  type?: string;
  from?: string;
  to?: string;
  payload?: { to?: string; token?: string; value?: string; amount?: string; locked_fee?: string };
  token_from?: string;
  token_to?: string;
  token_amount?: string;
  token_symbol?: string;
  fee?: string;
  created_at_unix?: number;
  block_height?: number;
}

export interface TxMove {
  direction: "in" | "out";
  counterparty: string;
  amount: string;
  symbol: string;
}

const present = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";
const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

// The amount with its symbol, when it has one ("12.5 FUSD", or "12.5" for a token the entry
// names neither by symbol nor by contract).
export function amountWithSymbol(move: Pick<TxMove, "amount" | "symbol">): string {
  return move.symbol ? `${move.amount} ${move.symbol}` : move.amount;
}

export function txMove(entry: HistoryEntry, address: string): TxMove {
  const token = present(entry.token_from) || present(entry.token_to);
  const sender = (token ? entry.token_from : entry.from) ?? "";
  const recipient = (token ? entry.token_to || entry.to || entry.payload?.to : entry.to || entry.payload?.to) ?? "";
  const incoming = address !== "" && same(recipient, address) && !same(sender, address);
  const move: TxMove = { direction: incoming ? "in" : "out", counterparty: incoming ? sender : recipient, amount: "", symbol: "" };
  const payloadToken = entry.payload?.token ?? "";
  if (present(entry.token_amount)) return { ...move, amount: formatTokenDecimal(entry.token_amount, 4), symbol: entry.token_symbol || (present(payloadToken) ? shortAddress(payloadToken) : "") };
  const value = entry.payload?.value ?? "";
  if ((payloadToken === "ZELK" || payloadToken === "OST") && value !== "" && value !== "0") return { ...move, amount: formatWeiOst(value), symbol: "ZELK" };
  if ((entry.type === "send" || entry.type === "transfer") && present(entry.payload?.amount)) return { ...move, amount: formatWeiOst(entry.payload.amount), symbol: "ZELK" };
  return move;
}

const TYPE_GROUPS: Record<string, readonly string[]> = {
  tx_type_transfer: ["transfer", "send", "evm_transfer"],
  tx_type_token_transfer: ["token_transfer", "evm_token_transfer"],
  tx_type_evm_tx: ["evm_tx"],
  tx_type_evm_contract_call: ["evm_contract_call"],
  tx_type_evm_contract_create: ["evm_contract_create"],
  tx_type_create_intent: ["create_intent"],
  tx_type_batch_commit: ["batch_commit"],
  tx_type_finalize: ["finalize"],
  tx_type_renew_deal: ["renew_deal"],
  tx_type_terminate_deal: ["terminate_deal"],
  tx_type_settle_intent: ["settle_intent"],
  tx_type_permanent_fund_topup: ["permanent_fund_topup"],
  tx_type_intent_transferred: ["intent_transferred", "msgTransferIntent"],
  tx_type_key_envelope: ["key_envelope"],
  tx_type_share_created: ["share_created"],
  tx_type_share_revoked: ["share_revoked"],
  tx_type_collection_create: ["collection_create", "msgCreateCollection"],
  tx_type_append_record: ["append_record", "msgAppendRecord"],
  tx_type_remove_record: ["msgRemoveRecord"],
  tx_type_delegate: ["delegate", "legacy_delegate_stake"],
  tx_type_undelegate: ["undelegate", "legacy_undelegate_stake"],
  tx_type_redelegate: ["redelegate"],
  tx_type_withdraw_rewards: ["withdraw_rewards"],
  tx_type_register_validator: ["register_validator"],
  tx_type_register_miner: ["register_miner"],
  tx_type_deregister_miner: ["deregister_miner"],
  tx_type_adjust_capacity: ["adjust_capacity"],
  tx_type_announce_provider: ["announce_provider"],
  tx_type_register_agent_key: ["register_agent_key"],
  tx_type_revoke_agent_key: ["revoke_agent_key"],
  tx_type_update_agent_key: ["msgUpdateAgentKey"],
  tx_type_set_token_policy: ["msgSetTokenPolicy"],
  tx_type_remove_token_policy: ["msgRemoveTokenPolicy"],
  tx_type_set_token_mode: ["msgSetTokenMode"],
  tx_type_register_encryption_key: ["register_encryption_key", "msgRegisterEncryptionKey", "MsgRegisterEncryptionKey"],
  tx_type_gov_vote: ["gov_vote"],
  tx_type_authz_exec: ["authz_exec"],
  tx_type_submit_proof: ["submit_proof", "msgSubmitProof"],
  tx_type_claim_mining_rewards: ["msgClaimMiningRewards"],
  tx_type_claim_repair: ["msgClaimRepair"],
  tx_type_complete_repair: ["msgCompleteRepair"],
  tx_type_request_repair: ["msgRequestRepair"],
  tx_type_complete_delete: ["msgCompleteDelete"],
};

// The text key of each type name.
export const TX_TYPE_KEYS: Readonly<Record<string, string>> = Object.fromEntries(Object.entries(TYPE_GROUPS).flatMap(([key, types]) => types.map((type) => [type, key])));

export function txTypeKey(type: string | undefined): string {
  return (type !== undefined && Object.hasOwn(TX_TYPE_KEYS, type) ? TX_TYPE_KEYS[type] : undefined) ?? "tx_type_other";
}

// Whole gwei and up to four decimals, trailing zeros dropped, then " gwei"; empty for none.
export function formatGasPriceGwei(wei: string | number | bigint | undefined | null): string {
  if (wei === undefined || wei === null || String(wei).trim() === "") return "";
  let value: bigint;
  try {
    value = BigInt(typeof wei === "number" ? Math.trunc(wei) : String(wei).trim());
  } catch {
    return "";
  }
  const whole = value / 1_000_000_000n;
  const fraction = ((value % 1_000_000_000n) / 100_000n).toString().padStart(4, "0").replace(/0+$/, "");
  return `${whole}${fraction ? `.${fraction}` : ""} gwei`;
}
