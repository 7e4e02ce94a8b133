// What stopping an upload (or ending a stored file early) does to the money: the deposit that
// comes back, the penalty the chain keeps, the termination's network fee and, for the last open
// intent of a prepaid session, what the session returns to the balance. Estimates for display;
// the chain settles the real amounts. Amounts are wei as big integers, null where unknown.
import { DEFAULT_SEGMENT_SIZE, SHARDS_PER_SEGMENT } from "../../lib/storageGeometry";

export const DEFAULT_TERMINATE_GAS_LIMIT = 300_000;
const BPS_DENOMINATOR = 10_000n;

export type UploadTerminateKind = "unknown" | "not_on_chain" | "already_closed" | "full_refund" | "with_penalty";

export interface UploadTerminateQuote {
  intentId: string;
  fileName: string;
  kind: UploadTerminateKind;
  lockedWei: bigint | null;
  committedSegments: number;
  totalSegments: number;
  uploadedBytes: number;
  penaltyWei: bigint | null;
  refundWei: bigint | null;
  rateBps: number | null;
  minFeeWei: bigint | null;
  gasLimit: number | null;
  gasWei: bigint | null;
  serviceFeeWei: bigint | null;
  sessionId: string;
  sessionLastIntent: boolean;
  sessionFeeRemainingWei: bigint | null;
  sessionGasBudgetWei: bigint | null;
  sessionRefundToBalanceWei: bigint | null;
  // Derived: gas + service fee; penalty + network fee; whether the settlement is known.
  networkFeeWei: bigint | null;
  chargedWei: bigint | null;
  settledKnown: boolean;
}

export interface UploadTerminateBatchTotals {
  taskCount: number;
  settledCount: number;
  unknownCount: number;
  skippedCount: number;
  depositWei: bigint;
  penaltyWei: bigint;
  refundWei: bigint;
  gasWei: bigint;
  serviceFeeWei: bigint;
  sessionRefundWei: bigint;
  networkFeeWei: bigint;
  chargedWei: bigint;
}

export interface TerminateQuoteTask {
  intentId: string;
  fileName: string;
  sessionId?: string;
  totalSegments?: number;
}

type Json = Record<string, unknown>;

export interface TerminateQuoteContext {
  intent?: Json | null;
  intentMissing?: boolean;
  session?: Json | null;
  feeMarket?: Json | null;
  statusParams?: Json | null;
}

const DIGITS = /^\d+$/;

function record(value: unknown): Json | undefined {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Json) : undefined;
}

// An integer as it is; a finite number truncated; a text trimmed and cut at the first "."
// when what remains is decimal digits; else 0.
export function weiFromUnknown(value: unknown): bigint {
  if (typeof value === "bigint") return value;
  if (typeof value === "number") return Number.isFinite(value) ? BigInt(Math.trunc(value)) : 0n;
  if (typeof value === "string") {
    const whole = value.trim().split(".")[0] ?? "";
    return DIGITS.test(whole) ? BigInt(whole) : 0n;
  }
  return 0n;
}

function weiOrNull(value: unknown): bigint | null {
  return value === undefined || value === null ? null : weiFromUnknown(value);
}

// The fee an unfinalised intent pays the miners holding its committed receipts when it ends:
// locked x rate / 10,000, raised to the floor, capped at what is locked.
export function cancellationCompensation(locked: bigint, rateBps: number, floor: bigint, applies: boolean): bigint {
  if (!applies || locked <= 0n) return 0n;
  const rate = Number.isFinite(rateBps) ? BigInt(Math.max(0, Math.trunc(rateBps))) : 0n;
  let fee = (locked * rate) / BPS_DENOMINATOR;
  if (fee < floor) fee = floor;
  return fee > locked ? locked : fee;
}

// Gas of a termination: flat for a finalised deal; else it grows with the shards to release
// and with the closing of the prepaid session when this termination closes it.
export function storageTerminateGasLimit(finalized: boolean, committedSegments: number, totalSegments: number, closesSession = false): number {
  if (finalized) return DEFAULT_TERMINATE_GAS_LIMIT;
  const segments = committedSegments > 0 ? committedSegments : totalSegments;
  const shards = SHARDS_PER_SEGMENT * Math.max(0, Math.trunc(Number.isFinite(segments) ? segments : 0));
  return Math.max(DEFAULT_TERMINATE_GAS_LIMIT, 200_000 + 10_000 * shards + (closesSession ? 300_000 : 0));
}

function priceText(feeMarket: Json | null | undefined): string | undefined {
  const suggested = feeMarket?.suggested_gas_price_wei;
  if (suggested !== undefined && suggested !== null) return String(suggested);
  const minimum = feeMarket?.min_gas_price_wei;
  return minimum !== undefined && minimum !== null ? String(minimum) : undefined;
}

// The gas price of the fee estimate: the suggested price, else the minimum, else 0.
export function marketGasPriceWei(feeMarket: Json | null | undefined): bigint {
  return weiFromUnknown((priceText(feeMarket) ?? "0").split(".")[0]);
}

// The gas price a quote shows: the first price given, rounded up to whole wei; null when it is
// absent, unreadable or 0.
export function readableMarketGasPriceWei(feeMarket: Json | null | undefined): bigint | null {
  const text = priceText(feeMarket)?.trim() ?? "";
  if (text === "") return null;
  const [whole = "", fraction = ""] = text.split(".", 2);
  if (!DIGITS.test(whole)) return null;
  const price = BigInt(whole) + (/[1-9]/.test(fraction) ? 1n : 0n);
  return price === 0n ? null : price;
}

export function terminateServiceFeeWei(feeMarket: Json | null | undefined): bigint {
  const wei = record(record(record(feeMarket?.fee_schedule)?.service_fees)?.terminate)?.wei;
  return typeof wei === "string" ? weiFromUnknown(wei) : 0n;
}

export function terminateFeeEstimate(feeMarket: Json | null | undefined, gasLimit: number): { gasWei: bigint; serviceWei: bigint; totalWei: bigint } {
  const gasWei = marketGasPriceWei(feeMarket) * BigInt(Math.max(0, Math.trunc(gasLimit)));
  const serviceWei = terminateServiceFeeWei(feeMarket);
  return { gasWei, serviceWei, totalWei: gasWei + serviceWei };
}

// Whether terminating one intent of this session closes it: its only open intent, and the
// session either ended already or has made every intent it planned.
export function uploadSessionClosesOnSettle(session: Json | null | undefined): boolean {
  if (!session || session.status === "closed" || Number(session.open_intents) !== 1) return false;
  if (session.status === "expired" || session.status === "cancelled") return true;
  const planned = Number(session.planned_intents);
  return planned > 0 && Number(session.intent_count) >= planned;
}

function nonNegative(value: unknown): number {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? Math.trunc(n) : 0;
}

function sum(a: bigint | null, b: bigint | null): bigint | null {
  return a === null || b === null ? null : a + b;
}

function withDerived(q: Omit<UploadTerminateQuote, "networkFeeWei" | "chargedWei" | "settledKnown">): UploadTerminateQuote {
  const networkFeeWei = sum(q.gasWei, q.serviceFeeWei);
  return {
    ...q,
    networkFeeWei,
    chargedWei: sum(q.penaltyWei, networkFeeWei),
    settledKnown: (q.kind === "full_refund" || q.kind === "with_penalty") && q.penaltyWei !== null && q.refundWei !== null,
  };
}

const CLOSED_INTENT_STATUSES = ["finalized", "terminated", "expired", "settled"];

export function quoteUploadTerminate(task: TerminateQuoteTask, context: TerminateQuoteContext): UploadTerminateQuote {
  const intent = record(context.intent);
  const sessionId = (typeof intent?.session_id === "string" && intent.session_id) || task.sessionId || "";
  const session = record(context.session);
  const view = sessionId !== "" && session !== undefined && session.session_id === sessionId ? session : undefined;
  const quote: Omit<UploadTerminateQuote, "networkFeeWei" | "chargedWei" | "settledKnown"> = {
    intentId: task.intentId,
    fileName: task.fileName,
    kind: "unknown",
    lockedWei: null,
    committedSegments: 0,
    totalSegments: 0,
    uploadedBytes: 0,
    penaltyWei: null,
    refundWei: null,
    rateBps: null,
    minFeeWei: null,
    gasLimit: null,
    gasWei: null,
    serviceFeeWei: null,
    sessionId,
    sessionLastIntent: false,
    sessionFeeRemainingWei: weiOrNull(view?.fee_remaining),
    sessionGasBudgetWei: weiOrNull(view?.gas_budget),
    sessionRefundToBalanceWei: null,
  };
  if (!intent) return withDerived({ ...quote, kind: context.intentMissing ? "not_on_chain" : "unknown" });

  // An intent record without its locked amount gives no refund figure rather than a wrong 0.
  const locked = weiOrNull(intent.locked_fee_wei ?? intent.locked_fee);
  quote.lockedWei = locked;
  quote.committedSegments = nonNegative(intent.committed_segments);
  quote.totalSegments = Math.max(nonNegative(task.totalSegments), quote.committedSegments);
  quote.uploadedBytes = nonNegative(intent.uploaded_size);

  const status = typeof intent.status === "string" ? intent.status.trim() : "";
  if (status === "") return withDerived(quote);
  if (CLOSED_INTENT_STATUSES.includes(status)) return withDerived({ ...quote, kind: "already_closed" });

  quote.sessionLastIntent = uploadSessionClosesOnSettle(view);
  // Without the session's view the termination may close it: the gas then allows for that.
  const closesNow = sessionId === "" ? false : view ? uploadSessionClosesOnSettle(view) : true;
  const fileSize = nonNegative(intent.file_size);
  const segmentSize = nonNegative(intent.segment_size) || DEFAULT_SEGMENT_SIZE;
  const segmentsForGas = fileSize > 0 ? Math.ceil(fileSize / segmentSize) : nonNegative(task.totalSegments);
  quote.gasLimit = storageTerminateGasLimit(false, quote.committedSegments, segmentsForGas, closesNow);
  if (context.feeMarket) {
    const price = readableMarketGasPriceWei(context.feeMarket);
    quote.gasWei = price === null ? null : price * BigInt(quote.gasLimit);
    quote.serviceFeeWei = terminateServiceFeeWei(context.feeMarket);
  }

  const params = record(context.statusParams);
  const rawRate = Number(params?.voluntary_cancellation_fee_bps);
  const rate = Number.isFinite(rawRate) && rawRate > 0 ? Math.trunc(rawRate) : null;
  const floor = weiOrNull(params?.min_cancellation_fee);
  let penalty: bigint | null;
  if (quote.committedSegments > 0) {
    penalty = rate === null || locked === null ? null : cancellationCompensation(locked, rate, floor ?? 0n, true);
  } else {
    penalty = 0n;
  }
  const refund = penalty === null || locked === null ? null : locked > penalty ? locked - penalty : 0n;
  quote.kind = quote.committedSegments > 0 ? "with_penalty" : "full_refund";
  quote.penaltyWei = penalty;
  quote.refundWei = refund;
  quote.rateBps = rate;
  quote.minFeeWei = floor;
  if (quote.sessionLastIntent && refund !== null) {
    quote.sessionRefundToBalanceWei = (quote.sessionFeeRemainingWei ?? 0n) + refund + (quote.sessionGasBudgetWei ?? 0n);
  }
  return withDerived(quote);
}

export function uploadTerminateBatchTotals(quotes: readonly UploadTerminateQuote[]): UploadTerminateBatchTotals {
  const totals: UploadTerminateBatchTotals = {
    taskCount: quotes.length,
    settledCount: 0,
    unknownCount: 0,
    skippedCount: 0,
    depositWei: 0n,
    penaltyWei: 0n,
    refundWei: 0n,
    gasWei: 0n,
    serviceFeeWei: 0n,
    sessionRefundWei: 0n,
    networkFeeWei: 0n,
    chargedWei: 0n,
  };
  for (const q of quotes) {
    if (q.settledKnown) {
      totals.settledCount += 1;
      totals.depositWei += q.lockedWei ?? 0n;
      totals.penaltyWei += q.penaltyWei ?? 0n;
      totals.refundWei += q.refundWei ?? 0n;
      totals.gasWei += q.gasWei ?? 0n;
      totals.serviceFeeWei += q.serviceFeeWei ?? 0n;
      totals.sessionRefundWei += q.sessionRefundToBalanceWei ?? 0n;
    } else if (q.kind === "not_on_chain" || q.kind === "already_closed") {
      totals.skippedCount += 1;
    } else {
      totals.unknownCount += 1;
    }
  }
  totals.networkFeeWei = totals.gasWei + totals.serviceFeeWei;
  totals.chargedWei = totals.penaltyWei + totals.networkFeeWei;
  return totals;
}

// The split of an early termination of a finalised deal: a penalty of the paid fee at the rate,
// at most what is still deferred, and the rest of the deferred amount back.
export function earlyTerminationSplit(paidFeeWei: bigint, deferredRemainingWei: bigint, rateBps: number): { refundWei: bigint; penaltyWei: bigint } {
  if (deferredRemainingWei <= 0n) return { refundWei: 0n, penaltyWei: 0n };
  const rate = BigInt(Math.min(10_000, Math.max(0, Number.isFinite(rateBps) ? Math.trunc(rateBps) : 0)));
  const paid = paidFeeWei > 0n ? paidFeeWei : 0n;
  let penalty = (paid * rate) / BPS_DENOMINATOR;
  if (penalty > deferredRemainingWei) penalty = deferredRemainingWei;
  return { refundWei: deferredRemainingWei - penalty, penaltyWei: penalty };
}
