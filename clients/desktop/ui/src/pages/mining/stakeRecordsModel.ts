// The wallet's miner registrations and redemptions as rows of the stake records table.
import { shortAddress } from "../../format/address";
import { formatTokenUnits, weiToBigInt } from "../../format/amounts";
import { formatSize } from "../../format/sizes";
import { miningRecordKind, type MiningRecordRow } from "../../mining/records";
import type { Locale } from "../../texts/translate";
import { localDateTime } from "../../ui/localTime";

type Entry = Record<string, unknown>;
const asEntry = (value: unknown): Entry => (value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Entry) : {});

export function miningRecordRows(txs: readonly unknown[], locale: Locale): MiningRecordRow[] {
  const rows: MiningRecordRow[] = [];
  txs.forEach((raw, i) => {
    const tx = asEntry(raw);
    const kind = miningRecordKind(typeof tx.type === "string" ? tx.type : "");
    if (kind === null) return;
    const payload = asEntry(tx.payload);
    const wei = weiToBigInt(payload.amount ?? payload.stake ?? 0);
    const capacity = Number(payload.capacity_bytes);
    const height = tx.block_height;
    const id = typeof tx.tx_id === "string" ? tx.tx_id : "";
    rows.push({
      id: `${id}-${i}`,
      kind,
      amount: wei > 0n ? `${formatTokenUnits(wei)} ZELK` : "—",
      time: localDateTime(locale, tx.created_at_unix) || "—",
      capacity: Number.isFinite(capacity) && capacity > 0 ? formatSize(capacity) : "—",
      endpoint: typeof payload.endpoint === "string" ? payload.endpoint : "",
      block: height === undefined || height === null || height === "" ? "—" : String(height),
      hash: shortAddress(id),
    });
  });
  return rows;
}
