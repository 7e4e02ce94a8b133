import { Loader2 } from "lucide-react";
import { formatTokenAmount } from "../../../format/amounts";
import { ConfigGroup } from "./ConfigGroup";
import { miningText, miningTextf } from "../../../mining/texts";
import type { MiningViewProps } from "../miningViewTypes";
import { type StakeConfigModel, stakeText } from "../stakeConfigModel";
import { RedeemWindow } from "./RedeemWindow";

export interface StakeGroupProps {
  view: MiningViewProps;
  model: StakeConfigModel;
  balanceWei: bigint | null;
  redeemPending: boolean;
  redeemSettling: boolean;
  nowMs: number;
  onStake(): void;
  onRedeem(): void;
}

function Pair({ label, value }: { label: string; value: string }) {
  return (
    <div className="modal-row">
      <dt>{label}</dt>
      <dd>{value}</dd>
    </div>
  );
}

// The stake: what the chain asks and what the miner holds, the stake field with its chips, the
// stake button, and the redeem button or the lock-up of a redemption under way.
export function StakeGroup({ view, model, balanceWei, redeemPending, redeemSettling, nowMs, onStake, onRedeem }: StakeGroupProps) {
  const { locale } = view;
  const text = (key: string) => miningText(locale, key);
  const stakeMet = view.stakeRequiredWei <= 0n || model.onChainStakeWei >= view.stakeRequiredWei;
  const stakeHintText =
    model.stakeHint === "min_stake_min_hint" ? miningTextf(locale, "min_stake_min_hint", { amount: formatTokenAmount(model.floorWei) }) : model.stakeHint ? text(model.stakeHint) : "";
  const blockedText = model.stakeBlocked === "min_stake_min_hint" ? stakeHintText : model.stakeBlocked ? text(model.stakeBlocked) : undefined;
  const staking = view.stakeBusy === "stake";
  const redeeming = view.stakeBusy === "redeem" || view.redeemOpening;
  const stakeDisabled = !view.bridgePresent || staking || view.runtime.running || redeemPending || redeemSettling || model.stakeBlocked !== null;
  return (
    <ConfigGroup id="min-stake-title" title={text("min_stake_card_title")}>
      <dl className="modal-rows">
        <Pair label={text("min_stake_required")} value={formatTokenAmount(view.stakeRequiredWei)} />
        <Pair label={text("min_stake_product_min")} value={formatTokenAmount(500n * 10n ** 18n)} />
        <Pair label={text("min_stake_current")} value={formatTokenAmount(model.hasStake ? model.onChainStakeWei : 0n)} />
        {model.hasStake && !stakeMet && <Pair label={text("min_stake_shortfall")} value={formatTokenAmount(view.stakeRequiredWei - model.onChainStakeWei)} />}
        {model.enteredWei > 0n && <Pair label={text("min_stake_after")} value={formatTokenAmount(model.onChainStakeWei + model.enteredWei)} />}
        {balanceWei !== null && <Pair label={text("min_stake_balance_label")} value={formatTokenAmount(balanceWei)} />}
      </dl>
      {model.chainFloorNotice && <p className="field-hint warn">{miningTextf(locale, "min_stake_chain_floor_notice", { amount: formatTokenAmount(model.chainParamWei) })}</p>}
      <label className="field">
        <span className="field-label">{text(model.hasStake ? "min_stake_add_label" : "min_stake_label")}</span>
        <input
          type="number"
          min={0}
          step="any"
          className={model.stakeHint ? "input-error" : undefined}
          aria-invalid={model.stakeHint !== null}
          value={view.config.stake}
          onChange={(e) => view.onConfig({ stake: e.target.value })}
        />
      </label>
      {model.stakeHint && <p className="field-hint error">{stakeHintText}</p>}
      {model.stakeChips.length > 0 && (
        <div className="chip-row">
          {model.stakeChips.map((chip) => (
            <button key={chip.key} type="button" className="chip" onClick={() => view.onConfig({ stake: stakeText(chip.wei) })}>
              {miningTextf(locale, chip.key, { amount: formatTokenAmount(chip.wei) })}
            </button>
          ))}
        </div>
      )}
      <div className="input-with-action">
        <button type="button" className="primary-button" disabled={stakeDisabled} title={blockedText} onClick={onStake}>
          {staking && <Loader2 size={16} className="spin" aria-hidden />}
          <span>{text(model.hasStake ? "min_stake_topup_action" : "min_stake_action")}</span>
        </button>
        {model.hasStake && !redeemPending && !redeemSettling && (
          <button type="button" className="danger-button" disabled={redeeming || !view.bridgePresent} onClick={onRedeem}>
            {redeeming && <Loader2 size={16} className="spin" aria-hidden />}
            <span>{text("min_redeem_action")}</span>
          </button>
        )}
      </div>
      {(redeemPending || redeemSettling) && <RedeemWindow locale={locale} redeemAtUnix={Number(view.minerStats?.redeem_at_unix ?? 0)} nowMs={nowMs} settling={redeemSettling} />}
    </ConfigGroup>
  );
}
