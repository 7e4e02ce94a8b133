// What ending or renewing a stored file costs, as the data page's confirmations show it before
// the person signs: the renewal's gas, and for a termination the refund, the penalty and the
// network fee with the rows and the note of its dialog. Estimates for display; the chain
// settles the real amounts.
import { percentTextOfBps } from "../../../format/chainParams";
import { formatWeiOst } from "../../../format/amounts";
import { formatSize } from "../../../format/sizes";
import { t, tf, type Locale } from "../../../texts/translate";
import type { OpRow } from "../../../ui/opFlow";
import { cancellationCompensation, earlyTerminationSplit, storageTerminateGasLimit, terminateFeeEstimate, weiFromUnknown } from "../../../uploads/queue/terminateQuote";
import { localeDateTimeText } from "../../../format/localeTexts";

type Json = Record<string, unknown>;

const MIB = 1024 * 1024;
const DEFAULT_SEGMENT_BYTES = 4 * MIB;
const DEFAULT_RATE_BPS = 1000;
const MINUS = "\u2212";

export const RENEW_MEMO = "zelk-renew";
export const TOPUP_MEMO = "zelk-permanent-fund";

const record = (v: unknown): Json | null => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Json) : null);
const whole = (v: number) => (Number.isFinite(v) ? Math.max(0, Math.trunc(v)) : 0);

// Gas of a renewal: 600,000 and 60,000 per segment (4 MiB when the size is not given; an empty
// file has one), at most 3,000,000.
export function storageRenewGasLimit(fileSize: number, segmentSize = 0): number {
  const size = whole(fileSize);
  const segment = whole(segmentSize) > 0 ? whole(segmentSize) : DEFAULT_SEGMENT_BYTES;
  const segments = size === 0 ? 1 : Math.ceil(size / segment);
  return Math.min(3_000_000, 600_000 + 60_000 * segments);
}

// The renewal choices of the detail panel: 90 days, then the upload durations.
export const renewDurationOptions = [
  { key: "dur_90d", seconds: 90 * 86_400 },
  { key: "dur_1y", seconds: 365 * 86_400 },
  { key: "dur_5y", seconds: 5 * 365 * 86_400 },
  { key: "dur_permanent", seconds: 0 },
] as const;

export function renewDurationText(locale: Locale, seconds: number): string {
  const option = renewDurationOptions.find((o) => o.seconds === seconds);
  return option ? t(locale, option.key) : tf(locale, "data_duration_days", { days: Math.round(seconds / 86_400) });
}

// What a termination knows of its intent: from the gateway's intent record (the delete button)
// or from the unfinished-order list.
export interface TerminationFacts {
  fileName: string;
  status: string;
  lockedFeeWei: bigint;
  paidFeeWei: bigint;
  deferredRemainingWei: bigint;
  committedSegments: number;
  segmentCount: number;
  fileSize: number;
  deadlineUnix: number;
}

// The still-deferred miner fee of a finalised deal: the record's `deferred_release`, else what
// its release tranches have not paid out yet (each share's amount less what it released).
export function deferredRemainingOf(intent: Json): bigint {
  const deferred = record(intent.deferred_release);
  if (deferred && deferred.remaining_wei !== undefined) return weiFromUnknown(deferred.remaining_wei);
  const tranches = Array.isArray(intent.release_tranches) ? intent.release_tranches : [];
  let left = 0n;
  for (const entry of tranches) {
    const tranche = record(entry);
    if (!tranche) continue;
    const shares = Array.isArray(tranche.shares) ? tranche.shares.map(record).filter((s): s is Json => s !== null) : [];
    const parts = shares.length > 0 ? shares.map((s) => [s.share, s.released]) : [[tranche.total, tranche.released]];
    for (const [amount, released] of parts) {
      const rest = weiFromUnknown(amount) - weiFromUnknown(released);
      if (rest > 0n) left += rest;
    }
  }
  return left;
}

export function terminationFactsOfIntent(intent: Json, fileName: string): TerminationFacts {
  const num = (v: unknown) => whole(Number(v ?? 0));
  return {
    fileName,
    status: typeof intent.status === "string" ? intent.status : "",
    lockedFeeWei: weiFromUnknown(intent.locked_fee ?? intent.locked_fee_wei),
    paidFeeWei: weiFromUnknown(intent.paid_fee ?? intent.paid_fee_wei),
    deferredRemainingWei: deferredRemainingOf(intent),
    committedSegments: num(intent.committed_segments),
    segmentCount: Array.isArray(intent.segments) && intent.segments.length > 0 ? intent.segments.length : num(intent.segment_count),
    fileSize: num(intent.file_size),
    deadlineUnix: num(intent.deadline_unix),
  };
}

export function finalizedTerminateGasLimit(segments: number): number {
  return Math.min(3_000_000, storageTerminateGasLimit(true, 0, 0) + 60_000 * whole(segments));
}

export interface TerminationEstimate {
  finalized: boolean;
  unfinished: boolean;
  segments: number;
  gasLimit: number;
  feeWei: bigint;
  serviceWei: bigint;
  cancelRateBps: number;
  earlyRateBps: number;
  // Unfinished: the compensation the miners keep; finalised: the early-termination fee.
  penaltyWei: bigint;
  refundWei: bigint;
}

function rateOf(params: Json | null, key: string): number {
  const value = Number(params?.[key]);
  return Number.isFinite(value) && value >= 0 ? Math.trunc(value) : DEFAULT_RATE_BPS;
}

export function terminationEstimate(f: TerminationFacts, statusParams: Json | null, feeMarket: Json | null): TerminationEstimate {
  const finalized = f.status === "finalized";
  const unfinished = f.status === "pending" || f.status === "committing" || f.status === "uploaded";
  const segments = f.segmentCount > 0 ? f.segmentCount : Math.ceil(whole(f.fileSize) / DEFAULT_SEGMENT_BYTES);
  // A finalised deal's termination also takes its shard records and fee tranches apart: the
  // flat limit of an unfinished one's rule runs out of gas on the chain (a one-segment deal
  // uses just over 300,000), so it grows by 60,000 a segment.
  const gasLimit = finalized ? finalizedTerminateGasLimit(segments) : storageTerminateGasLimit(false, f.committedSegments, segments);
  const fee = terminateFeeEstimate(feeMarket, gasLimit);
  const cancelRateBps = rateOf(statusParams, "voluntary_cancellation_fee_bps");
  const earlyRateBps = rateOf(statusParams, "early_termination_fee_bps");
  let penaltyWei = 0n;
  let refundWei = 0n;
  if (unfinished) {
    penaltyWei = cancellationCompensation(f.lockedFeeWei, cancelRateBps, weiFromUnknown(statusParams?.min_cancellation_fee), f.committedSegments > 0);
    refundWei = f.lockedFeeWei > penaltyWei ? f.lockedFeeWei - penaltyWei : 0n;
  } else if (finalized) {
    ({ refundWei, penaltyWei } = earlyTerminationSplit(f.paidFeeWei, f.deferredRemainingWei, earlyRateBps));
  }
  return { finalized, unfinished, segments, gasLimit, feeWei: fee.totalWei, serviceWei: fee.serviceWei, cancelRateBps, earlyRateBps, penaltyWei, refundWei };
}

export interface TerminationDialogText {
  title: string;
  rows: OpRow[];
  note: string;
}

const amount = (wei: bigint) => `${formatWeiOst(wei)} ZELK`;
const dateLocale = (locale: Locale) => (locale === "zh" ? "zh-CN" : "en-US");

export function terminationDialogText(locale: Locale, f: TerminationFacts, e: TerminationEstimate): TerminationDialogText {
  // The chain's rate exactly as the hint and the task termination show it: 1250 bps is 12.5.
  const percent = percentTextOfBps(e.unfinished ? e.cancelRateBps : e.earlyRateBps);
  const money = { bps: percent, penalty: formatWeiOst(e.penaltyWei), refund: formatWeiOst(e.refundWei) };
  let note: string;
  if (e.finalized) note = f.deferredRemainingWei > 0n ? tf(locale, "data_terminate_finalized_refund_note", money) : t(locale, "data_terminate_finalized_note");
  else if (e.unfinished) note = f.committedSegments > 0 ? tf(locale, "data_terminate_unfinished_note", money) : t(locale, "data_terminate_no_shards_note");
  else note = t(locale, "data_terminate_confirm_note");
  // A hint that names a service fee of 0 says nothing true: without one the gas hint alone.
  if (e.feeWei > 0n) note += ` ${e.serviceWei > 0n ? tf(locale, "data_terminate_fee_hint", { service: formatWeiOst(e.serviceWei) }) : t(locale, "uploads_terminate_gas_hint")}`;

  const rows: OpRow[] = [{ label: t(locale, "data_file_label"), value: f.fileName }];
  if (f.fileSize > 0) rows.push({ label: t(locale, "data_size"), value: formatSize(f.fileSize) });
  if (f.deadlineUnix > 0) rows.push({ label: t(locale, "data_upload_deadline"), value: localeDateTimeText(f.deadlineUnix * 1000, dateLocale(locale)) });
  if (e.unfinished) {
    rows.push({ label: t(locale, "data_uploaded_shards"), value: e.segments > 0 ? `${f.committedSegments} / ${e.segments}` : String(f.committedSegments) });
    rows.push({ label: t(locale, "uploads_terminate_deposit"), value: amount(f.lockedFeeWei) });
    if (f.committedSegments > 0) rows.push({ label: t(locale, "uploads_terminate_penalty"), value: `${MINUS} ${amount(e.penaltyWei)}` });
    rows.push({ label: t(locale, "data_terminate_refund_estimate"), value: `+ ${amount(e.refundWei)}` });
  } else if (e.finalized && f.deferredRemainingWei > 0n) {
    rows.push({ label: t(locale, "data_terminate_early_fee"), value: amount(e.penaltyWei) });
    rows.push({ label: t(locale, "data_terminate_refund_estimate"), value: amount(e.refundWei) });
  }
  if (e.feeWei > 0n) rows.push({ label: t(locale, "data_terminate_network_fee"), value: `≈ ${amount(e.feeWei)}` });
  return { title: t(locale, e.unfinished ? "data_terminate_unfinished_title" : "data_delete"), rows, note };
}

// The closing message of a termination: "data_delete_ok" and, when there are any, the refund
// and the penalty the intent record shows afterwards (a finalised deal's penalty as estimated).
export function terminationResultText(locale: Locale, e: TerminationEstimate, after: Json | null): string {
  const parts: string[] = [];
  const refunded = weiFromUnknown(after?.refunded_fee ?? after?.refunded_fee_wei);
  if (refunded > 0n) parts.push(tf(locale, "data_delete_refund", { 0: formatWeiOst(refunded) }));
  const penalty = e.finalized ? e.penaltyWei : e.unfinished ? weiFromUnknown(after?.paid_fee ?? after?.paid_fee_wei) : 0n;
  if (penalty > 0n) parts.push(tf(locale, "data_charge_penalty", { 0: formatWeiOst(penalty) }));
  return [t(locale, "data_delete_ok"), ...parts].join(" · ");
}
