// The mining page's rewards card: the totals by kind, the proof and capacity figures, the
// chain's proof rules, the vesting bar with the claim button and the rewards by day.
import { Coins, Loader2, RefreshCw } from "lucide-react";
import { formatTokenAmount, formatTokenUnits } from "../../../format/amounts";
import { formatSize } from "../../../format/sizes";
import { rewardDayLabel } from "../../../mining/rewards";
import { routableCapacityBytes } from "../../../mining/stakeCapacity";
import { miningCountTextf, miningText, miningTextf } from "../../../mining/texts";
import { Detail } from "../../../ui/Metric";
import { formatLiveTokens, formatMiningReward, formatUptime, proofRateText, sessionFigures, TOKEN_UNIT, vestingPercentOf } from "../miningFormat";
import { countOf, deriveMining } from "../miningDerived";
import type { MiningViewProps } from "../miningViewTypes";
import { LiveNumber, useNow } from "./liveFigures";

// The chain's parameters from its status, or null before the gateway gave any.
function paramsOf(status: unknown): Record<string, unknown> | null {
  const p = (status as { params?: unknown } | null)?.params;
  return p !== null && typeof p === "object" ? (p as Record<string, unknown>) : null;
}

const positive = (value: unknown): number => {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) && n > 0 ? n : 0;
};

// Whether the miner may serve, as its record says; a record without the flag says so, and no
// record means the wallet runs no registered miner.
function eligibilityKey(stats: MiningViewProps["minerStats"]): string {
  if (!stats) return "min_unregistered";
  if (typeof stats.eligible !== "boolean") return "min_eligible_unreported";
  return stats.eligible ? "min_eligible_yes" : "min_eligible_no";
}

export function RewardsCard({ view }: { view: MiningViewProps }) {
  const { locale, minerStats: stats, rewardSplit: split } = view;
  const text = (key: string) => miningText(locale, key);
  const textf = (key: string, values: Record<string, unknown>) => miningTextf(locale, key, values);
  const now = useNow();
  const d = deriveMining(view, now);
  const read = paramsOf(view.chainStatus);
  const p = read ?? {};
  // A figure the chain leaves out: why there is none (the rule does not exist on this chain), or
  // that the parameters were not read yet.
  const missing = (none: string) => text(read ? none : "min_params_unread");
  const session = sessionFigures(view.session, d.rewardsTotal, now);
  const unsplit = text("min_reward_kind_unsplit");
  const storage = <LiveNumber value={d.storageRewards} format={(n) => `${formatLiveTokens(n)} ${TOKEN_UNIT}`} />;
  const proofReward = p.proof_reward;
  const stakeCapacity = stats?.stake_capacity_bytes;
  const used = countOf(stats?.used_bytes);
  const penalty = countOf(stats?.capacity_penalty_bytes);
  const seconds = (value: unknown) => (positive(value) > 0 ? textf("min_seconds", { n: positive(value) }) : "-");
  const slash = positive(p.proof_failure_slash_bps);
  const vestingDays = positive(p.mining_reward_vesting_days);
  const total = split.totalEarnedWei;
  const releasedPct = vestingPercentOf(split.releasedWei, total);
  const pendingPct = vestingPercentOf(split.pendingWei, total);
  const claiming = view.stakeBusy === "claim";
  return (
    <section className="surface mining-rewards" aria-labelledby="mining-rewards-title">
      <h2 className="section-title" id="mining-rewards-title">
        {text("min_rewards_title")}
      </h2>
      <div className="earnings-hero">
        <span className="muted small">{text("min_rewards_total")}</span>
        <div className="mining-hero-value">
          <LiveNumber value={d.rewardsTotal} format={formatLiveTokens} />
          <span className="mining-hero-unit">{TOKEN_UNIT}</span>
        </div>
        {d.rewardKindsReported ? (
          <div className="small muted">
            <span>
              {text("min_storage_rewards")} {storage}
            </span>
            {" · "}
            <span>
              {text("min_repair_rewards")} {formatMiningReward(stats?.repair_rewards)}
            </span>
          </div>
        ) : (
          <div className="small muted">{text("min_rewards_kinds_unsplit")}</div>
        )}
      </div>
      <div className="detail-grid">
        <div className="detail-item">
          <span className="muted small">{text("min_storage_rewards")}</span>
          <strong>{d.rewardKindsReported ? storage : unsplit}</strong>
        </div>
        <Detail label={text("min_repair_rewards")} value={d.rewardKindsReported ? formatMiningReward(stats?.repair_rewards) : unsplit} />
        <Detail label={text("min_reward_by_retrieval")} value={d.rewardKindsReported ? formatMiningReward(stats?.retrieval_rewards) : unsplit} />
        <Detail label={text("min_proof_reward")} value={positive(proofReward) > 0 ? formatTokenAmount(proofReward) : missing("min_proof_reward_none")} />
        <div className="detail-item">
          <span className="muted small">{text("min_proof_ok")}</span>
          <strong>
            <LiveNumber value={d.proofOk} durationMs={600} format={(n) => String(Math.round(n))} />
          </strong>
        </div>
        <Detail label={text("min_proof_bad")} value={String(d.proofBad)} />
        <Detail label={text("min_proof_rate")} value={proofRateText(d.proofOk, d.proofBad) ?? text("min_no_proof_yet")} />
        <Detail label={text("min_retrieval_ok")} value={String(countOf(stats?.retrieval_success))} />
        <Detail label={text("min_retrieval_bytes")} value={formatSize(countOf(stats?.retrieval_bytes))} />
        <Detail label={text("min_announced_capacity")} value={formatSize(d.announcedCapacity)} />
        {typeof stakeCapacity === "number" && stakeCapacity < d.announcedCapacity && <Detail label={text("min_stake_capacity")} value={formatSize(stakeCapacity)} />}
        <Detail
          label={text("min_routable_capacity")}
          value={formatSize(
            routableCapacityBytes({
              announcedBytes: d.announcedCapacity,
              usedBytes: used,
              reservedBytes: countOf(stats?.reserved_bytes),
              routableBytes: typeof stats?.routable_bytes === "number" ? stats.routable_bytes : null,
            }),
          )}
        />
        {penalty > 0 && <Detail label={text("min_capacity_withheld")} value={formatSize(penalty)} />}
        <div className="detail-item">
          <span className="muted small">{text("min_stored")}</span>
          <strong>
            <LiveNumber value={used} format={(n) => formatSize(Math.round(n))} />
          </strong>
        </div>
        <Detail label={text("min_capacity_used")} value={d.announcedCapacity > 0 ? `${((used / d.announcedCapacity) * 100).toFixed(1)}%` : "-"} />
        <Detail label={text("min_disk_left")} value={d.freeDisk > 0 ? formatSize(d.freeDisk) : "-"} />
        <Detail label={text("min_uptime")} value={view.runtime.running ? formatUptime(session.uptime) : "-"} />
        <Detail label={text("min_eligible")} value={text(eligibilityKey(stats))} />
        <Detail label={text("min_epoch_interval")} value={seconds(p.epoch_interval_seconds)} />
        <Detail label={text("min_epoch_challenges")} value={positive(p.epoch_challenges) > 0 ? String(positive(p.epoch_challenges)) : "-"} />
        <Detail label={text("min_proof_deadline")} value={seconds(p.proof_deadline_seconds)} />
        <Detail label={text("min_slash")} value={slash > 0 ? `${(slash / 100).toFixed(2)}%` : missing("min_slash_none")} />
        <Detail label={text("min_max_failures")} value={positive(p.max_consecutive_failures) > 0 ? String(positive(p.max_consecutive_failures)) : missing("min_max_failures_none")} />
      </div>
      {penalty > 0 && <p className="field-hint">{text("min_capacity_withheld_note")}</p>}
      <div className="row-between">
        <span />
        <button type="button" className="secondary-button" onClick={view.onRefreshRewards}>
          <RefreshCw size={14} aria-hidden />
          {text("min_refresh")}
        </button>
      </div>
      <div className="vesting-bar" role="img" aria-label={text("min_vesting_bar_label")}>
        {total > 0n && (
          <>
            <div className="vesting-bar-fill released" style={{ width: `${releasedPct}%` }} />
            <div className="vesting-bar-fill pending" style={{ width: `${pendingPct}%` }} />
          </>
        )}
      </div>
      <div className="vesting-legend small">
        <span className="vesting-legend-item">
          <span className="vesting-dot released" aria-hidden="true" />
          {text("min_vesting_released")} {formatMiningReward(split.releasedWei)}
        </span>
        <span className="vesting-legend-item">
          <span className="vesting-dot pending" aria-hidden="true" />
          {text("min_vesting_pending")} {formatMiningReward(split.pendingWei)}
        </span>
      </div>
      <div className="detail-grid">
        <Detail label={text("min_vesting_claimable")} value={formatMiningReward(split.claimableWei)} />
        <Detail label={text("min_vesting_claimed")} value={formatMiningReward(split.claimedWei)} />
      </div>
      <div className="action-stack">
        <button type="button" className="primary-button" disabled={!view.bridgePresent || claiming || split.claimableWei <= 0n} onClick={view.onClaim}>
          {claiming ? <Loader2 size={14} className="spin" aria-hidden /> : <Coins size={14} aria-hidden />}
          {text("min_claim_action")}
        </button>
      </div>
      <p className="muted small">{vestingDays > 0 ? miningCountTextf(locale, "min_vesting_note_days", "days", vestingDays) : text("min_vesting_note")}</p>
      {view.minerStatsError !== "" && <p className="field-hint error">{view.minerStatsError}</p>}
      <div className="vesting-detail-head">
        <h3>{text("min_reward_detail_title")}</h3>
        {view.rewardDays.length > 0 && <span className="muted small">{miningCountTextf(locale, "min_reward_detail_days", "n", view.rewardDays.length)}</span>}
      </div>
      {view.rewardDays.length === 0 ? (
        <p className="muted small">{text("min_reward_detail_empty")}</p>
      ) : (
        <ul className="reward-day-list">
          {view.rewardDays.map((day) => (
            <li className="reward-day-row" key={day.day}>
              <span className="reward-day-date">{rewardDayLabel(day.day, locale)}</span>
              <span className="reward-day-total">{formatMiningReward(day.totalWei)}</span>
              <span className="reward-day-claimed muted small">
                {day.releasedWei > 0n ? textf("min_reward_day_claimed", { amount: formatTokenUnits(day.releasedWei) }) : text("min_reward_day_unclaimed")}
              </span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
