import { shortAddress } from "../../../format/address";
import { formatTokenAmount } from "../../../format/amounts";
import { t, tf, type Locale } from "../../../texts/translate";
import { bpsPercent, statusLabel, type ValidatorRow } from "../stakingView";

export interface ValidatorListProps {
  locale: Locale;
  validators: readonly ValidatorRow[];
  unbondDays: number | undefined;
  delegatedTo: (validator: string) => bigint;
  amountOf: (validator: string) => string;
  busyKey: string;
  onAmount: (validator: string, text: string) => void;
  onDelegate: (validator: string) => void;
}

// The chain's validators, each with the wallet's delegation to it and a field to delegate more;
// only an active validator takes a delegation.
export function ValidatorList({ locale, validators, unbondDays, delegatedTo, amountOf, busyKey, onAmount, onDelegate }: ValidatorListProps) {
  const explainer = unbondDays === undefined ? t(locale, "st_explainer") : tf(locale, "st_explainer_days", { days: unbondDays });
  return (
    <section className="surface" aria-labelledby="st-validators-title">
      <h2 className="section-title" id="st-validators-title">
        {t(locale, "st_validators")}
      </h2>
      <p className="field-hint">
        {explainer} · {t(locale, "st_min")}
      </p>
      <ul className="asset-list stake-validator-list">
        {validators.map((v) => {
          const name = shortAddress(v.address);
          return (
            <li key={v.address} className="list-row stake-validator" aria-label={name}>
              <div className="stake-row-head">
                <strong>{name}</strong>
                <span className={v.active ? "asset-status ok" : "asset-status warn"}>{statusLabel(locale, v.status)}</span>
                {v.consensus && <span className="badge accent">{t(locale, "st_consensus")}</span>}
              </div>
              <code className="stake-full-address">{v.address}</code>
              <p className="stake-facts">
                <span>
                  {t(locale, "st_self_stake")} {formatTokenAmount(v.selfStakeWei)}
                </span>
                <span>
                  {t(locale, "st_delegated")} {formatTokenAmount(v.delegatedStakeWei)}
                </span>
                <span>
                  {t(locale, "st_commission")} {bpsPercent(v.commissionBps)}
                </span>
                <span>
                  {t(locale, "st_availability")} {bpsPercent(v.availabilityBps)}
                </span>
                <span>
                  {t(locale, "st_blocks")} {v.producedBlocks}
                </span>
              </p>
              <p className="stake-facts">
                {t(locale, "st_my_delegations")} {formatTokenAmount(delegatedTo(v.address))}
              </p>
              <div className="inline-form stake-actions">
                <input
                  type="text"
                  inputMode="decimal"
                  aria-label={`${t(locale, "st_amount_ost")} ${name}`}
                  placeholder={t(locale, "st_amount_ost")}
                  value={amountOf(v.address)}
                  disabled={!v.active}
                  onChange={(e) => onAmount(v.address, e.target.value)}
                />
                <button type="button" className="primary-button" disabled={!v.active || busyKey === `delegate:${v.address}`} onClick={() => onDelegate(v.address)}>
                  {t(locale, "st_delegate")}
                </button>
              </div>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
