import { shortAddress } from "../../../format/address";
import { formatTokenAmount } from "../../../format/amounts";
import { type DelegationSummary, formatSharePercent } from "../../../mining/delegation";
import { t, type Locale } from "../../../texts/translate";

export interface RewardTableProps {
  locale: Locale;
  loading: boolean;
  summary: DelegationSummary;
  busyKey: string;
  onClaim: (validator: string) => void;
}

// The pending delegation rewards per validator, with each validator's share of them and its claim.
export function RewardTable({ locale, loading, summary, busyKey, onClaim }: RewardTableProps) {
  const { rows } = summary;
  return (
    <section className="surface share-card" aria-labelledby="st-rewards-title">
      <h2 className="section-title" id="st-rewards-title">
        {t(locale, "st_reward_detail_title")}
      </h2>
      {rows.length === 0 ? (
        <p className="field-hint">{t(locale, loading ? "st_reward_detail_loading" : "st_reward_detail_empty")}</p>
      ) : (
        <>
          <dl className="delegation-reward-summary">
            <div>
              <dt>{t(locale, "st_reward_pending_total")}</dt>
              <dd>{formatTokenAmount(summary.totalPendingWei)}</dd>
            </div>
            <div>
              <dt>{t(locale, "st_reward_delegated_total")}</dt>
              <dd>{formatTokenAmount(summary.totalDelegatedWei)}</dd>
            </div>
          </dl>
          <table className="delegation-reward-list">
            <thead>
              <tr className="delegation-reward-row is-head">
                <th scope="col">{t(locale, "st_validator")}</th>
                <th scope="col">{t(locale, "st_reward_col_delegated")}</th>
                <th scope="col">{t(locale, "st_reward_col_pending")}</th>
                <th scope="col">{t(locale, "st_reward_col_share")}</th>
                <th scope="col" aria-label={t(locale, "st_claim_reward")} />
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => (
                <tr key={row.validator} className="delegation-reward-row">
                  <td>
                    <span title={row.validator}>{shortAddress(row.validator)}</span>
                    {row.undelegated && <span className="delegation-reward-tag badge">{t(locale, "st_reward_undelegated")}</span>}
                  </td>
                  <td>{row.delegatedWei > 0n ? formatTokenAmount(row.delegatedWei) : "—"}</td>
                  <td className={row.pendingWei > 0n ? "delegation-reward-amount is-pending" : "delegation-reward-amount"}>{formatTokenAmount(row.pendingWei)}</td>
                  <td>{formatSharePercent(row.sharePercent, summary.totalPendingWei)}</td>
                  <td className="delegation-reward-action">
                    <button
                      type="button"
                      className="secondary-button delegation-reward-claim"
                      aria-label={`${t(locale, "st_claim_reward")} ${shortAddress(row.validator)}`}
                      disabled={busyKey === `claim:${row.validator}`}
                      onClick={() => onClaim(row.validator)}
                    >
                      {t(locale, "st_claim_reward")}
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          <p className="field-hint">{t(locale, "st_reward_detail_note")}</p>
        </>
      )}
    </section>
  );
}
