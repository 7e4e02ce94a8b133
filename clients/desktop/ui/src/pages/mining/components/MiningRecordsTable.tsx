import { useState } from "react";
import { filterMiningRecordRows, type MiningRecordFilter, type MiningRecordRow } from "../../../mining/records";
import { miningText, type Locale } from "../../../mining/texts";

const FILTERS: readonly { id: MiningRecordFilter; key: string }[] = [
  { id: "all", key: "min_records_all" },
  { id: "stake", key: "min_records_stake" },
  { id: "redeem", key: "min_records_redeem" },
];

const KIND_KEYS: Record<MiningRecordRow["kind"], string> = { stake: "min_records_stake", redeem: "min_records_redeem" };

// The stake and redeem records with a filter over their kind; the empty text stands in for
// a list, or a filter, without rows.
export function MiningRecordsTable({ locale, rows, emptyText }: { locale: Locale; rows: readonly MiningRecordRow[]; emptyText: string }) {
  const [filter, setFilter] = useState<MiningRecordFilter>("all");
  if (rows.length === 0) return <p className="field-hint mining-records-empty">{emptyText}</p>;
  const shown = filterMiningRecordRows(rows, filter);
  const text = (key: string) => miningText(locale, key);
  return (
    <div className="mining-records">
      <div className="segmented" role="group" aria-label={text("min_records_title")}>
        {FILTERS.map((f) => (
          <button key={f.id} type="button" aria-pressed={filter === f.id} className={filter === f.id ? "active" : ""} onClick={() => setFilter(f.id)}>
            {text(f.key)}
          </button>
        ))}
      </div>
      {shown.length === 0 ? (
        <p className="field-hint mining-records-empty">{emptyText}</p>
      ) : (
        <table className="mining-records-table">
          <caption>{text("min_records_title")}</caption>
          <thead>
            <tr>
              {["min_records_type", "min_records_amount", "min_records_time", "min_records_capacity_label", "min_records_tx"].map((key) => (
                <th key={key} scope="col">
                  {text(key)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {shown.map((row) => (
              <tr key={row.id} data-kind={row.kind}>
                <td>{text(KIND_KEYS[row.kind])}</td>
                <td>{row.amount}</td>
                <td>{row.time}</td>
                <td>{row.capacity}</td>
                <td>
                  <span>
                    {text("min_records_block")} {row.block}
                  </span>
                  {" · "}
                  <span>
                    {text("min_records_hash")} {row.hash}
                  </span>
                  {row.endpoint !== "" && <span className="mining-records-endpoint">{` · ${row.endpoint}`}</span>}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
