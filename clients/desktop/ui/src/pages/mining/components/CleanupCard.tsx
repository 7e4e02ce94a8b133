// The mining page's clean-up card (section "mining-cleanup"): the miner's pending and expired
// delete tasks, and the run that removes the shards the chain asked to delete.
import { Loader2, RefreshCw, Trash2 } from "lucide-react";
import { miningText, miningTextf } from "../../../mining/texts";
import { Detail } from "../../../ui/Metric";
import type { MiningViewProps } from "../miningViewTypes";

export function CleanupCard({ view }: { view: MiningViewProps }) {
  const { locale, deleteTasks: tasks, cleanup } = view;
  const text = (key: string) => miningText(locale, key);
  const textf = (key: string, values: Record<string, unknown>) => miningTextf(locale, key, values);
  const hasWallet = view.selectedWallet !== null;
  const loading = hasWallet && tasks.pending === null && tasks.error === "";
  const prefix = tasks.partial ? "≥ " : "";
  const pending = tasks.pending ?? 0;
  const expired = tasks.expired ?? 0;
  const minerBusy = view.runtime.running || view.runtime.restartPending;
  let body;
  if (!hasWallet) body = <p className="muted small">{text("min_no_wallet")}</p>;
  else if (tasks.error !== "") body = <p className="field-hint error">{textf("min_cleanup_error", { reason: tasks.error })}</p>;
  else if (tasks.pending === null) body = <p className="muted small">{text("min_cleanup_loading")}</p>;
  else
    body = (
      <>
        <div className="detail-grid">
          <Detail label={text("min_cleanup_pending")} value={`${prefix}${pending}`} />
          <Detail label={text("min_cleanup_expired")} value={`${prefix}${expired}`} />
        </div>
        {pending === 0 && expired === 0 && <p className="muted small">{text("min_cleanup_none")}</p>}
        {expired > 0 && <p className="field-hint">{textf("min_cleanup_expired_note", { n: expired })}</p>}
      </>
    );
  return (
    <section className="surface wide-panel mining-cleanup" id="mining-cleanup" aria-labelledby="mining-cleanup-title">
      <div className="row-between">
        <div>
          <h2 className="section-title" id="mining-cleanup-title">
            {text("min_cleanup_title")}
          </h2>
          <p className="section-sub muted small">{text("min_cleanup_note")}</p>
        </div>
        <button type="button" className="icon-button" title={text("min_refresh")} aria-label={text("min_refresh")} disabled={loading} onClick={view.onRefreshDeleteTasks}>
          <RefreshCw size={14} className={loading ? "spin" : undefined} aria-hidden />
        </button>
      </div>
      {body}
      {cleanup.running ? (
        <p className="muted small">
          <Loader2 size={14} className="spin" aria-hidden /> {text("min_cleanup_running")}
        </p>
      ) : (
        cleanup.lastExitCode !== null && cleanup.lastExitCode !== 0 && !cleanup.lastStopByUser && <p className="field-hint error">{textf("min_cleanup_failed", { code: cleanup.lastExitCode })}</p>
      )}
      <div className="action-stack">
        {cleanup.running ? (
          <button type="button" className="secondary-button" disabled={cleanup.stopping || view.busy === "mining-cleanup"} onClick={view.onStopCleanup}>
            {text("min_cleanup_stop")}
          </button>
        ) : (
          <button
            type="button"
            className="secondary-button"
            disabled={!view.bridgePresent || minerBusy || view.busy === "mining-cleanup"}
            title={minerBusy ? text("min_cleanup_stop_mining_first") : undefined}
            onClick={view.onStartCleanup}
          >
            <Trash2 size={14} aria-hidden />
            {text("min_cleanup_run")}
          </button>
        )}
      </div>
      <p className="muted small">{text("min_cleanup_gas_note")}</p>
    </section>
  );
}
