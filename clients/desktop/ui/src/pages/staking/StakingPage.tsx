// The staking page: the selected wallet delegates to the chain's validators, redeems its
// delegations, claims each validator's rewards and reads its staking history. The reads and the
// chain operations belong to the staking flow; this view shows them by tab.
import { RefreshCw } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { shortAddress } from "../../format/address";
import { weiToBigInt } from "../../format/amounts";
import { summarizeDelegationRewards } from "../../mining/delegation";
import { delegationsOf, useStaking } from "../../app/flows/staking/useStaking";
import { useAppSelector } from "../../app/store/context";
import { selectLocale, selectedWallet } from "../../app/store/selectors";
import { t } from "../../texts/translate";
import { MyDelegations } from "./components/MyDelegations";
import { RewardTable } from "./components/RewardTable";
import { StakingRecords } from "./components/StakingRecords";
import { ValidatorList } from "./components/ValidatorList";
import { validatorRows } from "./stakingView";
import "./staking.css";

export type StakingTab = "delegate" | "mydel" | "stake" | "redeem" | "claim";

const TABS: readonly { id: StakingTab; key: string }[] = [
  { id: "delegate", key: "st_tab_delegate" },
  { id: "mydel", key: "st_my_delegations" },
  { id: "stake", key: "st_tab_stake_records" },
  { id: "redeem", key: "st_tab_redeem_records" },
  { id: "claim", key: "st_tab_claim_records" },
];

const RECORD_KINDS = { stake: "delegate", redeem: "undelegate", claim: "claim" } as const;

// The current time in whole seconds, moved on every second.
function useNowSeconds(): number {
  const [now, setNow] = useState(() => Math.floor(Date.now() / 1000));
  useEffect(() => {
    const timer = setInterval(() => setNow(Math.floor(Date.now() / 1000)), 1000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function StakingPage() {
  const locale = useAppSelector(selectLocale);
  const wallet = useAppSelector(selectedWallet);
  const staking = useStaking();
  const { overview, loading, error, notice, amounts, opKey } = staking;
  const [tab, setTab] = useState<StakingTab>("delegate");
  const now = useNowSeconds();
  const validators = useMemo(() => validatorRows(overview.validators), [overview.validators]);
  const delegations = useMemo(() => delegationsOf(overview), [overview]);
  const summary = useMemo(() => summarizeDelegationRewards(overview.delegations, overview.rewards, overview.validators), [overview]);
  const delegatedTo = (validator: string) => delegations.filter((d) => d.validator.toLowerCase() === validator.toLowerCase()).reduce((sum, d) => sum + d.amountWei, 0n);
  const pendingOf = (validator: string) => weiToBigInt(overview.rewards[validator.toLowerCase()]);
  const amountOf = (action: string) => (validator: string) => amounts[`${action}:${validator}`] ?? "";

  return (
    <div className="page-grid staking-page">
      <section className="surface">
        <div className="row-between">
          <div>
            <h2 className="section-title">{t(locale, "st_title")}</h2>
            <p className="section-sub">{wallet ? `${wallet.name} · ${shortAddress(wallet.address)}` : t(locale, "ak_no_wallet")}</p>
          </div>
          <button type="button" className="secondary-button" title={t(locale, "ak_refresh")} aria-label={t(locale, "ak_refresh")} disabled={loading} onClick={staking.refresh}>
            <RefreshCw size={16} className={loading ? "spin" : undefined} aria-hidden />
          </button>
        </div>
        {error !== "" && (
          <p className="field-hint error" role="alert">
            {error}
          </p>
        )}
        {notice !== "" && (
          <p className="field-hint stake-notice" role="status">
            {notice}
          </p>
        )}
        <div className="segmented" role="group" aria-label={t(locale, "st_title")}>
          {TABS.map((entry) => (
            <button key={entry.id} type="button" aria-pressed={tab === entry.id} className={tab === entry.id ? "active" : ""} onClick={() => setTab(entry.id)}>
              {t(locale, entry.key)}
            </button>
          ))}
        </div>
      </section>
      {tab === "delegate" && (
        <>
          <RewardTable locale={locale} loading={loading} summary={summary} busyKey={opKey} onClaim={staking.claim} />
          <ValidatorList
            locale={locale}
            validators={validators}
            unbondDays={overview.unbondDays}
            delegatedTo={delegatedTo}
            amountOf={amountOf("delegate")}
            busyKey={opKey}
            onAmount={(validator, text) => staking.setAmount("delegate", validator, text)}
            onDelegate={(validator) => staking.stake("delegate", validator)}
          />
        </>
      )}
      {tab === "mydel" && (
        <MyDelegations
          locale={locale}
          nowUnix={now}
          delegations={delegations}
          unbonding={overview.unbonding}
          pendingOf={pendingOf}
          amountOf={amountOf("undelegate")}
          busyKey={opKey}
          onAmount={(validator, text) => staking.setAmount("undelegate", validator, text)}
          onUndelegate={(validator) => staking.stake("undelegate", validator)}
          onClaim={staking.claim}
        />
      )}
      {(tab === "stake" || tab === "redeem" || tab === "claim") && (
        <StakingRecords locale={locale} txs={overview.txs} kind={RECORD_KINDS[tab]} loading={loading} title={t(locale, TABS.find((e) => e.id === tab)!.key)} />
      )}
    </div>
  );
}
