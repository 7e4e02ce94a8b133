// What the termination dialog says about its quotes: the headline and row label of each kind of
// quote, and the rows and note for one task or for several.
import { formatWeiOst } from "../../../format/amounts";
import { percentTextOfBps } from "../../../format/chainParams";
import { uploadStatusLabel } from "../../../format/errors";
import { formatSize } from "../../../format/sizes";
import { t, tf, type Locale } from "../../../texts/translate";
import type { OpRow } from "../../../ui/opFlow";
import { type UploadTerminateQuote, uploadTerminateBatchTotals } from "../../../uploads/queue/terminateQuote";
import type { UploadTask } from "../../../uploads/queue/task";

const MINUS = "\u2212";
const plain = (wei: bigint) => formatWeiOst(wei);
const amount = (wei: bigint) => `${plain(wei)} ZELK`;
const minus = (wei: bigint) => `${MINUS} ${amount(wei)}`;
const plus = (wei: bigint) => `+ ${amount(wei)}`;
const about = (wei: bigint) => `≈ ${amount(wei)}`;

export const formatRateBps = percentTextOfBps;

export function uploadTerminateHeadline(locale: Locale, q: UploadTerminateQuote): string {
  switch (q.kind) {
    case "not_on_chain":
      return t(locale, "uploads_terminate_headline_missing");
    case "already_closed":
      return t(locale, "uploads_terminate_headline_closed");
    case "full_refund":
      return t(locale, "uploads_terminate_headline_full");
    case "with_penalty":
      return tf(locale, q.penaltyWei === null ? "uploads_terminate_headline_penalty_unknown" : "uploads_terminate_headline_penalty", { done: q.committedSegments, total: q.totalSegments });
    default:
      return t(locale, "uploads_terminate_headline_unknown");
  }
}

export function uploadTerminateRowLabel(locale: Locale, q: UploadTerminateQuote): string {
  switch (q.kind) {
    case "not_on_chain":
      return t(locale, "uploads_terminate_row_missing");
    case "already_closed":
      return t(locale, "uploads_terminate_row_closed");
    case "full_refund":
      return t(locale, "uploads_terminate_row_full");
    case "with_penalty":
      return q.penaltyWei === null ? t(locale, "uploads_terminate_unknown") : tf(locale, "uploads_terminate_row_penalty", { done: q.committedSegments, total: q.totalSegments });
    default:
      return t(locale, "uploads_terminate_row_unknown");
  }
}

export interface TerminationText {
  rows: OpRow[];
  note: string[];
  detail: Array<{ name: string; label: string; charge: string }>;
}

function sessionIdleRows(locale: Locale, fee: bigint, gas: bigint): OpRow[] {
  return [
    { label: t(locale, "uploads_terminate_session_remaining"), value: plus(fee) },
    { label: t(locale, "uploads_terminate_session_gas"), value: plus(gas) },
  ];
}

// One task: the headline as the note, the figures of its quote as rows.
export function singleTermination(locale: Locale, task: UploadTask, q: UploadTerminateQuote): TerminationText {
  const rows: OpRow[] = [
    { label: t(locale, "data_file_label"), value: task.fileName },
    { label: t(locale, "uploads_status_label"), value: uploadStatusLabel(locale, task.status) },
  ];
  const note = [uploadTerminateHeadline(locale, q)];
  if (q.kind === "not_on_chain" && q.sessionId && (q.sessionFeeRemainingWei !== null || q.sessionGasBudgetWei !== null)) {
    rows.push(...sessionIdleRows(locale, q.sessionFeeRemainingWei ?? 0n, q.sessionGasBudgetWei ?? 0n));
    note.push(t(locale, "uploads_terminate_session_idle"));
  }
  if (q.kind === "full_refund" || q.kind === "with_penalty") {
    if (q.lockedWei !== null) rows.push({ label: t(locale, "uploads_terminate_deposit"), value: amount(q.lockedWei) });
    if (q.totalSegments > 0) rows.push({ label: t(locale, "uploads_terminate_committed"), value: tf(locale, "uploads_terminate_segments", { done: q.committedSegments, total: q.totalSegments }) });
    if (q.uploadedBytes > 0) rows.push({ label: t(locale, "uploads_terminate_uploaded"), value: formatSize(q.uploadedBytes) });
    if (q.penaltyWei !== null && q.penaltyWei > 0n) rows.push({ label: t(locale, "uploads_terminate_penalty"), value: minus(q.penaltyWei) });
    if (q.refundWei !== null) rows.push({ label: t(locale, "uploads_terminate_deposit_refund"), value: plus(q.refundWei) });
    if (q.kind === "with_penalty") {
      if (q.rateBps === null) note.push(t(locale, "uploads_terminate_rate_unknown"));
      else if (q.minFeeWei !== null && q.minFeeWei > 0n) note.push(tf(locale, "uploads_terminate_rate_min", { bps: formatRateBps(q.rateBps), min: plain(q.minFeeWei) }));
      else note.push(tf(locale, "uploads_terminate_rate", { bps: formatRateBps(q.rateBps) }));
    }
    if (q.networkFeeWei === null) note.push(t(locale, "uploads_terminate_network_unread"));
    else {
      rows.push({ label: t(locale, "uploads_terminate_network_fee"), value: about(q.networkFeeWei) });
      note.push(q.serviceFeeWei !== null && q.serviceFeeWei > 0n ? tf(locale, "uploads_terminate_service_hint", { service: plain(q.serviceFeeWei) }) : t(locale, "uploads_terminate_gas_hint"));
    }
    if (q.sessionLastIntent && q.sessionRefundToBalanceWei !== null) {
      note.push(t(locale, "uploads_terminate_session_last"));
      rows.push(...sessionIdleRows(locale, q.sessionFeeRemainingWei ?? 0n, q.sessionGasBudgetWei ?? 0n));
      rows.push({ label: t(locale, "uploads_terminate_session_refund"), value: plus(q.sessionRefundToBalanceWei) });
    } else if (q.sessionId) note.push(t(locale, "uploads_terminate_session"));
    if (q.chargedWei !== null) {
      rows.push({
        label: t(locale, "uploads_terminate_summary"),
        value: tf(locale, "uploads_terminate_summary_value", { charged: plain(q.chargedWei), penalty: plain(q.penaltyWei ?? 0n), network: plain(q.networkFeeWei ?? 0n) }),
      });
    }
  }
  return { rows, note, detail: [] };
}

// Several tasks: the totals of the settled quotes, what was skipped or unknown, and one line per
// task.
export function batchTermination(locale: Locale, tasks: readonly UploadTask[], quotes: readonly UploadTerminateQuote[]): TerminationText {
  const totals = uploadTerminateBatchTotals(quotes);
  const rows: OpRow[] = [];
  const note = [t(locale, "uploads_terminate_batch_note")];
  const settled = totals.settledCount > 0;
  if (totals.unknownCount > 0) {
    rows.push({
      label: t(locale, "uploads_terminate_unknown"),
      value: tf(locale, settled ? "uploads_terminate_unknown_count" : "uploads_terminate_unknown_count_pending", { count: totals.unknownCount }),
    });
  }
  if (totals.skippedCount > 0) rows.push({ label: t(locale, "uploads_terminate_skipped"), value: tf(locale, "uploads_terminate_skipped_count", { count: totals.skippedCount }) });
  if (settled) {
    rows.push({ label: t(locale, "uploads_terminate_deposit_refund"), value: plus(totals.refundWei) });
    rows.push({ label: t(locale, "uploads_terminate_deposit"), value: amount(totals.depositWei) });
    if (totals.penaltyWei > 0n) rows.push({ label: t(locale, "uploads_terminate_penalty"), value: minus(totals.penaltyWei) });
    rows.push({ label: t(locale, "uploads_terminate_network_fee_total"), value: about(totals.networkFeeWei) });
    note.push(tf(locale, "uploads_terminate_tx_count", { count: totals.settledCount }));
  }
  if (totals.sessionRefundWei > 0n) {
    rows.push({ label: t(locale, "uploads_terminate_session_refund"), value: plus(totals.sessionRefundWei) });
    note.push(t(locale, "uploads_terminate_session_refund_hint"));
  }
  // Sessions whose orders never reached the chain, where no settled quote already counts them.
  const covered = new Set(quotes.filter((q) => q.settledKnown && q.sessionId).map((q) => q.sessionId));
  const idle = new Map<string, { fee: bigint; gas: bigint }>();
  for (const q of quotes) {
    if (q.kind !== "not_on_chain" || !q.sessionId || covered.has(q.sessionId)) continue;
    idle.set(q.sessionId, { fee: q.sessionFeeRemainingWei ?? 0n, gas: q.sessionGasBudgetWei ?? 0n });
  }
  if (idle.size > 0) {
    let fee = 0n;
    let gas = 0n;
    for (const s of idle.values()) {
      fee += s.fee;
      gas += s.gas;
    }
    rows.push(...sessionIdleRows(locale, fee, gas));
    note.push(t(locale, "uploads_terminate_session_idle"));
  }
  if (settled) {
    rows.push({
      label: t(locale, "uploads_terminate_summary"),
      value: tf(locale, "uploads_terminate_batch_summary_value", {
        charged: plain(totals.chargedWei),
        penalty: plain(totals.penaltyWei),
        network: plain(totals.networkFeeWei),
        refund: plain(totals.refundWei),
      }),
    });
  }
  const detail = quotes.map((q, i) => ({
    name: tasks[i]?.fileName ?? q.fileName,
    label: uploadTerminateRowLabel(locale, q),
    charge:
      q.penaltyWei !== null && q.refundWei !== null ? tf(locale, "uploads_terminate_row_charge", { penalty: plain(q.penaltyWei), refund: plain(q.refundWei) }) : t(locale, "uploads_terminate_unknown"),
  }));
  return { rows, note, detail };
}
