import type { StakingRecordKind } from "../../../mining/stakingRules";
import { t, tf, type Locale } from "../../../texts/translate";
import { RECORDS_SHOWN, stakingRecordRows } from "../stakingView";

// The wallet's staking transactions of one kind, newest as the gateway orders them.
export function StakingRecords({ locale, txs, kind, loading, title }: { locale: Locale; txs: readonly unknown[]; kind: StakingRecordKind; loading: boolean; title: string }) {
  const { rows, total } = stakingRecordRows(locale, txs, kind);
  return (
    <section className="surface" aria-label={title}>
      {rows.length === 0 ? (
        <p className="field-hint">{t(locale, loading ? "st_records_loading" : "st_records_empty")}</p>
      ) : (
        <ul className="asset-list">
          {rows.map((row) => (
            <li key={row.id} className="stake-record-row">
              <div className="stake-record-head">
                <span>{row.time || "—"}</span>
                {row.amount !== "" && <strong className="stake-record-amount">{row.amount}</strong>}
              </div>
              {row.validator !== "" && <p className="field-hint">{row.validator}</p>}
              {row.autoWithdraw !== "" && <p className="field-hint">{row.autoWithdraw}</p>}
              <p className="field-hint">{row.block}</p>
            </li>
          ))}
        </ul>
      )}
      {total > RECORDS_SHOWN && <p className="field-hint">{tf(locale, "st_records_more", { count: total })}</p>}
    </section>
  );
}
