import { Loader2, Lock } from "lucide-react";
import { useId } from "react";
import { shortAddress } from "../../../format/address";
import { formatTokenAmount } from "../../../format/amounts";
import { formatSize } from "../../../format/sizes";
import { redeemLockDays } from "../../../mining/countdown";
import { type CleanupGate, redeemBlockers } from "../../../mining/redeemGate";
import { miningCountTextf, miningText, miningTextf, type Locale } from "../../../mining/texts";
import { ModalDialog } from "../../../ui/ModalDialog";

export interface RedeemDialogProps {
  locale: Locale;
  minerAddress: string;
  stakeWei: bigint;
  running: boolean;
  usedBytes: number;
  gate: CleanupGate;
  expired: number;
  cooldownSeconds: number;
  busy: boolean;
  onClose(): void;
  onGoCleanup(): void;
  onRecheck(): void;
  onConfirm(): void;
}

function tasksValue(locale: Locale, gate: CleanupGate): string {
  switch (gate.state) {
    case "pending":
      return miningTextf(locale, "min_redeem_tasks_value", { n: gate.count });
    case "loading":
      return miningText(locale, "min_redeem_tasks_loading_value");
    case "unknown":
      return miningText(locale, "min_redeem_tasks_unread_value");
    default:
      return miningTextf(locale, "min_redeem_tasks_value", { n: 0 });
  }
}

function blockerText(locale: Locale, blocker: string, p: RedeemDialogProps): string {
  switch (blocker) {
    case "running":
      return miningText(locale, "min_redeem_blocked_running");
    case "used_bytes":
      return miningTextf(locale, "min_redeem_blocked", { size: formatSize(p.usedBytes) });
    case "cleanup_pending":
      return miningTextf(locale, "min_redeem_blocked_tasks", { n: p.gate.state === "pending" ? p.gate.count : 0 });
    case "cleanup_loading":
      return miningText(locale, "min_redeem_checking");
    default:
      return p.gate.state === "unknown" && p.gate.reason !== "" ? miningTextf(locale, "min_redeem_tasks_unknown", { reason: p.gate.reason }) : miningText(locale, "min_redeem_tasks_unknown_plain");
  }
}

// The confirmation of a stake redemption: the miner's state, what still blocks the redemption,
// the steps to get there and what follows it.
export function RedeemDialog(p: RedeemDialogProps) {
  const { locale } = p;
  const titleId = useId();
  const text = (key: string) => miningText(locale, key);
  const blockers = redeemBlockers(p.running, p.usedBytes, p.gate);
  const days = redeemLockDays(p.cooldownSeconds);
  const rows: [string, string][] = [
    [text("min_miner_address"), shortAddress(p.minerAddress)],
    [text("min_stake_current"), formatTokenAmount(p.stakeWei)],
    [text("min_redeem_row_running"), text(p.running ? "min_redeem_running_value" : "min_redeem_stopped_value")],
    [text("min_redeem_row_bytes"), formatSize(p.usedBytes)],
    [text("min_redeem_row_tasks"), tasksValue(locale, p.gate)],
  ];
  return (
    <ModalDialog titleId={titleId} dismissible={!p.busy} onClose={p.onClose}>
      <div className="modal-card redeem-card">
        <h1 className="modal-title" id={titleId}>
          {text("min_redeem_title")}
        </h1>
        <div className="redeem-scroll">
          <dl className="modal-rows">
            {rows.map(([label, value]) => (
              <div key={label} className="modal-row">
                <dt>{label}</dt>
                <dd>{value}</dd>
              </div>
            ))}
          </dl>
          {blockers.length === 0 ? (
            <p className="modal-note">{text("min_redeem_ready")}</p>
          ) : (
            <ul className="redeem-blockers">
              {blockers.map((b) => (
                <li key={b}>{blockerText(locale, b, p)}</li>
              ))}
            </ul>
          )}
          {p.expired > 0 && <p className="modal-note field-hint warn">{miningTextf(locale, "min_redeem_expired_warning", { n: p.expired })}</p>}
          <h2 className="redeem-section-title">{text("min_redeem_steps_title")}</h2>
          <ol className="redeem-flow">
            {["min_redeem_step_stop", "min_redeem_step_data", "min_redeem_step_cleanup", "min_redeem_step_submit"].map((key) => (
              <li key={key}>{text(key)}</li>
            ))}
          </ol>
          <h2 className="redeem-section-title">{text("min_redeem_after_title")}</h2>
          <ul className="redeem-after">
            <li>{days === null ? text("min_redeem_after_lock_generic") : miningCountTextf(locale, "min_redeem_after_lock", "days", days)}</li>
            <li>{text("min_redeem_after_refund")}</li>
            <li>{text("min_redeem_after_irreversible")}</li>
          </ul>
        </div>
        <div className="modal-actions">
          <button type="button" className="secondary-button" disabled={p.busy && blockers.length === 0} onClick={p.onClose}>
            {text("min_redeem_close")}
          </button>
          {blockers.length === 0 ? (
            <>
              {p.expired > 0 && (
                <button type="button" className="secondary-button" disabled={p.busy} onClick={p.onGoCleanup}>
                  {text("min_redeem_go_cleanup")}
                </button>
              )}
              <button type="button" className="danger-button" disabled={p.busy} onClick={p.onConfirm}>
                {p.busy ? <Loader2 size={16} className="spin" aria-hidden /> : <Lock size={16} aria-hidden />}
                <span>{text(p.busy ? "min_redeem_pending" : "min_redeem_continue")}</span>
              </button>
            </>
          ) : blockers.includes("cleanup_pending") ? (
            <button type="button" className="primary-button" onClick={p.onGoCleanup}>
              {text("min_redeem_go_cleanup")}
            </button>
          ) : (
            <button type="button" className="primary-button" onClick={p.onRecheck}>
              {text("min_redeem_recheck")}
            </button>
          )}
        </div>
      </div>
    </ModalDialog>
  );
}
