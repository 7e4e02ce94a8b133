import { shortAddress } from "../../../format/address";
import { formatTokenAmount, formatWeiOst, weiToBigInt } from "../../../format/amounts";
import { delegationShareWei } from "../../../mining/stakingRules";
import { t, type Locale } from "../../../texts/translate";
import { localDateTime } from "../../../ui/localTime";
import { unbondingText } from "../stakingView";

export interface DelegationItem {
  validator: string;
  amountWei: bigint;
}

export interface MyDelegationsProps {
  locale: Locale;
  nowUnix: number;
  delegations: readonly DelegationItem[];
  unbonding: readonly unknown[];
  pendingOf: (validator: string) => bigint;
  amountOf: (validator: string) => string;
  busyKey: string;
  onAmount: (validator: string, text: string) => void;
  onUndelegate: (validator: string) => void;
  onClaim: (validator: string) => void;
}

const SHARES: readonly { percent: number; label: (locale: Locale) => string }[] = [
  { percent: 20, label: () => "20%" },
  { percent: 50, label: () => "50%" },
  { percent: 100, label: (locale) => t(locale, "amount_max") },
];

// The wallet's delegations, each with its pending rewards, its claim and a redemption field
// with quick shares; then the redemptions still under way with the time they have left.
export function MyDelegations(p: MyDelegationsProps) {
  const { locale } = p;
  const entries = p.unbonding.filter((e): e is Record<string, unknown> => e !== null && typeof e === "object");
  return (
    <section className="surface" aria-labelledby="st-mine-title">
      <h2 className="section-title" id="st-mine-title">
        {t(locale, "st_my_delegations")}
      </h2>
      {p.delegations.length === 0 ? (
        <p className="field-hint">{t(locale, "st_none")}</p>
      ) : (
        <ul className="asset-list">
          {p.delegations.map((d) => {
            const name = shortAddress(d.validator);
            const pending = p.pendingOf(d.validator);
            return (
              <li key={d.validator} className="list-row stake-delegation" aria-label={name}>
                <div className="stake-row-head">
                  <span className="stake-amount">
                    {formatWeiOst(d.amountWei)} <span className="stake-amount-unit">ZELK</span>
                  </span>
                  <strong>{name}</strong>
                </div>
                <code className="stake-full-address">{d.validator}</code>
                <div className="stake-reward">
                  <span className="stake-reward-label">{t(locale, "st_rewards_pending")}</span>
                  <span className="stake-reward-value">{formatTokenAmount(pending)}</span>
                  <button type="button" className="secondary-button stake-claim-button" disabled={pending <= 0n || p.busyKey === `claim:${d.validator}`} onClick={() => p.onClaim(d.validator)}>
                    {t(locale, "st_claim_reward")}
                  </button>
                </div>
                <div className="inline-form stake-actions">
                  <input
                    type="text"
                    inputMode="decimal"
                    aria-label={`${t(locale, "st_undelegate")} ${t(locale, "st_amount_ost")} ${name}`}
                    placeholder={t(locale, "st_amount_ost")}
                    value={p.amountOf(d.validator)}
                    onChange={(e) => p.onAmount(d.validator, e.target.value)}
                  />
                  {SHARES.map((share) => (
                    <button
                      key={share.percent}
                      type="button"
                      className="chip"
                      disabled={d.amountWei === 0n}
                      onClick={() => p.onAmount(d.validator, formatWeiOst(delegationShareWei(d.amountWei, share.percent), 18))}
                    >
                      {share.label(locale)}
                    </button>
                  ))}
                  <button type="button" className="secondary-button" disabled={p.busyKey === `undelegate:${d.validator}`} onClick={() => p.onUndelegate(d.validator)}>
                    {t(locale, "st_undelegate")}
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {entries.length > 0 && (
        <>
          <h3 className="section-title stake-unbonding-title">{t(locale, "st_unbonding")}</h3>
          <ul className="asset-list">
            {entries.map((e, i) => (
              <li key={`${String(e.validator)}-${i}`} className="list-row stake-unbonding">
                <strong>{shortAddress(typeof e.validator === "string" ? e.validator : "")}</strong>
                <span>{formatTokenAmount(weiToBigInt(e.amount))}</span>
                <span>
                  {t(locale, "st_matures")} {localDateTime(locale, e.matures_at_unix) || "—"}
                </span>
                <span className="stake-countdown">{unbondingText(locale, e.matures_at_unix, p.nowUnix)}</span>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
