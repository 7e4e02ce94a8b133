// What the staking page shows of the gateway's records: validator rows, the wallet's staking
// transactions of one kind as record rows, and the small formatters of both.
import { shortAddress } from "../../format/address";
import { formatTokenUnits, weiToBigInt } from "../../format/amounts";
import { stakingRecordKind, type StakingRecordKind, unbondingLeft } from "../../mining/stakingRules";
import { t, tf, type Locale } from "../../texts/translate";
import { localDateTime } from "../../ui/localTime";

export const RECORDS_SHOWN = 50;

type Entry = Record<string, unknown>;
const asEntry = (value: unknown): Entry => (value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Entry) : {});
const text = (value: unknown): string => (typeof value === "string" ? value : "");

export interface ValidatorRow {
  address: string;
  status: string;
  active: boolean;
  consensus: boolean;
  selfStakeWei: bigint;
  delegatedStakeWei: bigint;
  commissionBps: number;
  availabilityBps: number;
  producedBlocks: number;
}

const finite = (value: unknown): number => {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
};

export function validatorRows(list: readonly unknown[]): ValidatorRow[] {
  const out: ValidatorRow[] = [];
  for (const raw of list) {
    const v = asEntry(raw);
    const address = text(v.operator_address) || text(v.owner_address);
    if (address === "") continue;
    const status = text(v.status);
    out.push({
      address,
      status,
      active: status === "active",
      consensus: v.consensus === true,
      selfStakeWei: weiToBigInt(v.self_stake),
      delegatedStakeWei: weiToBigInt(v.delegated_stake),
      commissionBps: finite(v.commission_rate_bps),
      availabilityBps: finite(v.availability_score_bps),
      producedBlocks: finite(v.produced_blocks),
    });
  }
  return out;
}

// Basis points as a percentage with two decimals: 500 is "5.00%".
export function bpsPercent(bps: number): string {
  return `${(bps / 100).toFixed(2)}%`;
}

export function statusLabel(locale: Locale, status: string): string {
  if (status === "active") return t(locale, "st_status_active");
  if (status === "inactive") return t(locale, "st_status_inactive");
  return status;
}

export interface StakingRecordRow {
  id: string;
  time: string;
  amount: string;
  validator: string;
  autoWithdraw: string;
  block: string;
}

// The transactions of one kind, in the gateway's order: the first 50 as rows and how many
// there are in all.
export function stakingRecordRows(locale: Locale, txs: readonly unknown[], kind: StakingRecordKind): { rows: StakingRecordRow[]; total: number } {
  const matching = txs.map(asEntry).filter((tx) => stakingRecordKind(tx.type) === kind);
  const rows = matching.slice(0, RECORDS_SHOWN).map((tx, i) => {
    const payload = asEntry(tx.payload);
    const wei = weiToBigInt(payload.amount ?? payload.value);
    const auto = weiToBigInt(tx.auto_withdraw_wei);
    const validator = text(payload.validator);
    const height = tx.block_height;
    return {
      id: `${text(tx.tx_id)}-${i}`,
      time: localDateTime(locale, tx.created_at_unix),
      amount: wei > 0n ? `${formatTokenUnits(wei)} ZELK` : "",
      validator: validator !== "" ? tf(locale, "st_record_validator", { validator: shortAddress(validator) }) : "",
      autoWithdraw: auto > 0n ? tf(locale, "st_record_auto_withdraw", { amount: formatTokenUnits(auto) }) : "",
      block: tf(locale, "st_record_block", {
        block: height === undefined || height === null || height === "" ? "—" : String(height),
        hash: shortAddress(text(tx.tx_id)),
      }),
    };
  });
  return { rows, total: matching.length };
}

// The countdown of an unbonding entry as the page writes it.
export function unbondingText(locale: Locale, maturesAtUnix: unknown, nowUnix: number): string {
  const left = unbondingLeft(maturesAtUnix, nowUnix, locale);
  if (left.state === "none") return "—";
  if (left.state === "ready") return t(locale, "st_ready");
  return tf(locale, "st_remaining", { time: left.text });
}
