// The redemption of the miner's stake (its confirmation dialog, opened by the root once the
// chain lets the miner exit) and the stake records tab (section "mining-records").
import "./components/stakeConfig.css";
import { RefreshCw } from "lucide-react";
import { paramCount } from "../../format/chainParams";
import { redeemCleanupGate } from "../../mining/redeemGate";
import { miningText } from "../../mining/texts";
import { MiningRecordsTable } from "./components/MiningRecordsTable";
import { RedeemDialog } from "./components/RedeemDialog";
import type { MiningViewProps } from "./miningViewTypes";
import type { StakeReads } from "./useStakeReads";

function cooldownSecondsOf(chainStatus: unknown): number {
  const params = chainStatus !== null && typeof chainStatus === "object" ? (chainStatus as { params?: Record<string, unknown> }).params : undefined;
  return paramCount(params?.miner_cooldown_seconds) ?? 0;
}

function StakeRecordsPanel({ view, reads }: { view: MiningViewProps; reads: StakeReads }) {
  const text = (key: string) => miningText(view.locale, key);
  const { rows, loading, error } = reads.records;
  return (
    <section className="surface wide-panel mining-records-panel" id="mining-records" aria-labelledby="mining-records-title">
      <div className="row-between">
        <h2 className="section-title" id="mining-records-title">
          {text("min_records_title")}
        </h2>
        <button type="button" className="secondary-button icon-button" title={text("min_records_refresh")} aria-label={text("min_records_refresh")} disabled={loading} onClick={reads.reloadRecords}>
          <RefreshCw size={16} className={loading ? "spin" : undefined} aria-hidden />
        </button>
      </div>
      {view.selectedWallet === null ? (
        <p className="field-hint">{text("min_no_wallet")}</p>
      ) : (
        <>
          {error !== "" && (
            <p className="field-hint error" role="alert">
              {error}
            </p>
          )}
          {loading && rows.length === 0 ? (
            <p className="field-hint">{text("min_records_loading")}</p>
          ) : (
            <MiningRecordsTable locale={view.locale} rows={rows} emptyText={text("min_records_empty_stake")} />
          )}
        </>
      )}
    </section>
  );
}

export function RedemptionSection({ view, showRecords, reads }: { view: MiningViewProps; showRecords: boolean; reads: StakeReads }) {
  const stats = view.minerStats;
  const stakeWei = typeof stats?.stake === "string" && /^\d+$/.test(stats.stake) ? BigInt(stats.stake) : 0n;
  const redeemAt = Number(stats?.redeem_at_unix ?? 0);
  const redeeming = Number.isFinite(redeemAt) && redeemAt > 0;
  const dialogShown = view.legacyRedeemOpen && stakeWei > 0n && !redeeming;
  return (
    <>
      {showRecords && <StakeRecordsPanel view={view} reads={reads} />}
      {dialogShown && (
        <RedeemDialog
          locale={view.locale}
          minerAddress={view.selectedWallet?.address ?? ""}
          stakeWei={stakeWei}
          running={view.runtime.running}
          usedBytes={Number(stats?.used_bytes ?? 0) || 0}
          gate={redeemCleanupGate({ pending: view.deleteTasks.pending, partial: view.deleteTasks.partial, error: view.deleteTasks.error })}
          expired={view.deleteTasks.expired ?? 0}
          cooldownSeconds={cooldownSecondsOf(view.chainStatus)}
          busy={view.stakeBusy === "redeem"}
          onClose={view.onLegacyRedeemClose}
          onGoCleanup={() => {
            view.onLegacyRedeemClose();
            view.onGoCleanup();
          }}
          onRecheck={() => {
            view.onRefreshDeleteTasks();
            view.onRefreshRewards();
          }}
          onConfirm={() => {
            view.onLegacyRedeemClose();
            const shownFor = view.selectedWallet?.address ?? "";
            void reads.afterAction(() => view.onLegacyRedeemConfirm(shownFor));
          }}
        />
      )}
    </>
  );
}
