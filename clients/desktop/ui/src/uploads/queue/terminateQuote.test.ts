import { readVectorFile } from "../../../test/vectors";
import {
  DEFAULT_TERMINATE_GAS_LIMIT,
  cancellationCompensation,
  earlyTerminationSplit,
  marketGasPriceWei,
  quoteUploadTerminate,
  readableMarketGasPriceWei,
  storageTerminateGasLimit,
  terminateFeeEstimate,
  terminateServiceFeeWei,
  uploadSessionClosesOnSettle,
  uploadTerminateBatchTotals,
  weiFromUnknown,
} from "./terminateQuote";
import type { TerminateQuoteContext } from "./terminateQuote";

interface CancellationVector {
  name: string;
  locked: string;
  rate_bps: number;
  min_fee: string;
  committed_receipts: number;
  refund: string;
  fee: string;
}
interface EarlyVector {
  name: string;
  paid_fee: string;
  unreleased: string;
  rate_bps: number;
  refund: string;
  fee: string;
}
const vectors = readVectorFile<{ cancellation: CancellationVector[]; early_termination: EarlyVector[] }>("termination_quotes.json");

const task = { intentId: "ab".repeat(32), fileName: "a.bin" };
const pending = (fields: Record<string, unknown> = {}) => ({ status: "pending", locked_fee_wei: "1000", committed_segments: 1, ...fields });
const params = (rate: unknown, floor?: unknown) => ({ voluntary_cancellation_fee_bps: rate, min_cancellation_fee: floor });

describe("the storage keeper's termination figures", () => {
  it.each(vectors.cancellation.map((v) => [v.name, v] as const))("cancellation: %s", (_name, v) => {
    const locked = BigInt(v.locked);
    const fee = cancellationCompensation(locked, v.rate_bps, BigInt(v.min_fee), v.committed_receipts > 0);
    expect([String(locked - fee), String(fee)]).toEqual([v.refund, v.fee]);
    // The quote says the same wherever the chain's parameters give it a rate.
    if (v.rate_bps > 0) {
      const quote = quoteUploadTerminate(task, {
        intent: pending({ locked_fee_wei: v.locked, committed_segments: v.committed_receipts }),
        statusParams: params(v.rate_bps, v.min_fee),
      });
      expect([String(quote.refundWei), String(quote.penaltyWei)]).toEqual([v.refund, v.fee]);
    }
  });

  it.each(vectors.early_termination.map((v) => [v.name, v] as const))("early termination: %s", (_name, v) => {
    const split = earlyTerminationSplit(BigInt(v.paid_fee), BigInt(v.unreleased), v.rate_bps);
    expect([String(split.refundWei), String(split.penaltyWei)]).toEqual([v.refund, v.fee]);
  });
});

describe("quoteUploadTerminate", () => {
  const cases: Array<[string, TerminateQuoteContext, Record<string, unknown>]> = [
    [
      "no committed segment refunds everything whatever the rate",
      { intent: pending({ committed_segments: 0 }), statusParams: params(9000, "500") },
      { kind: "full_refund", penaltyWei: 0n, refundWei: 1000n, settledKnown: true },
    ],
    ["the floor beats the rate", { intent: pending(), statusParams: params(1000, "200") }, { kind: "with_penalty", penaltyWei: 200n, refundWei: 800n, rateBps: 1000, minFeeWei: 200n }],
    ["the penalty is capped at the deposit", { intent: pending({ locked_fee: "100", locked_fee_wei: undefined }), statusParams: params(1000, "500") }, { penaltyWei: 100n, refundWei: 0n }],
    ["no rate: nothing can be said", { intent: pending(), statusParams: params("0", "200") }, { kind: "with_penalty", penaltyWei: null, refundWei: null, settledKnown: false }],
    [
      "no deposit in the record: no refund figure",
      { intent: pending({ locked_fee_wei: undefined }), statusParams: params(1000) },
      { lockedWei: null, penaltyWei: null, refundWei: null, settledKnown: false },
    ],
    ["an intent the gateway does not know", { intentMissing: true }, { kind: "not_on_chain", settledKnown: false }],
    ["no intent record", {}, { kind: "unknown" }],
    ["an intent without status", { intent: pending({ status: " " }) }, { kind: "unknown", lockedWei: 1000n }],
    ["a finalized intent", { intent: pending({ status: "finalized" }) }, { kind: "already_closed" }],
    ["a settled intent", { intent: pending({ status: "settled" }) }, { kind: "already_closed" }],
  ];
  it.each(cases)("%s", (_name, context, want) => {
    expect(quoteUploadTerminate(task, context)).toMatchObject(want);
  });

  it("gives the gas of a termination that closes its session, and what the session returns", () => {
    const sessionId = "cd".repeat(32);
    const session = { session_id: sessionId, status: "active", open_intents: 1, planned_intents: 2, intent_count: 2, fee_remaining: "40", gas_budget: "7" };
    const quote = quoteUploadTerminate(
      { ...task, sessionId },
      {
        intent: pending({ committed_segments: 3 }),
        session,
        statusParams: params(1000, "0"),
        feeMarket: { suggested_gas_price_wei: "2.5", fee_schedule: { service_fees: { terminate: { wei: "11" } } } },
      },
    );
    expect(quote.gasLimit).toBe(680_000);
    expect(quote).toMatchObject({ sessionId, sessionLastIntent: true, gasWei: 3n * 680_000n, serviceFeeWei: 11n, penaltyWei: 100n, refundWei: 900n });
    expect(quote.networkFeeWei).toBe(3n * 680_000n + 11n);
    expect(quote.chargedWei).toBe(100n + 3n * 680_000n + 11n);
    expect(quote.sessionRefundToBalanceWei).toBe(40n + 900n + 7n);
    // A view of another session does not count: no closing assumed from it, but gas allows for one.
    const other = quoteUploadTerminate({ ...task, sessionId }, { intent: pending({ committed_segments: 3 }), session: { ...session, session_id: "ef".repeat(32) } });
    expect([other.sessionLastIntent, other.gasLimit, other.sessionFeeRemainingWei]).toEqual([false, 680_000, null]);
  });

  it("reads the segments for gas from the file size (4 MiB segments when none is given)", () => {
    const quote = quoteUploadTerminate({ ...task, totalSegments: 1 }, { intent: pending({ committed_segments: 0, file_size: 3 * 4 * 1024 * 1024 + 1 }) });
    expect(quote.gasLimit).toBe(200_000 + 10_000 * 6 * 4);
    expect(quote.totalSegments).toBe(1);
  });

  it("shows no gas when the suggested price is unreadable, even with a readable minimum", () => {
    const quote = quoteUploadTerminate(task, { intent: pending(), feeMarket: { suggested_gas_price_wei: "cheap", min_gas_price_wei: "5" } });
    expect([quote.gasWei, quote.networkFeeWei, quote.chargedWei]).toEqual([null, null, null]);
  });
});

describe("termination helpers", () => {
  it.each([
    [5n, 5n],
    [12.9, 12n],
    [Number.NaN, 0n],
    [" 42.7 ", 42n],
    ["-3", 0n],
    ["1e3", 0n],
    [null, 0n],
  ] as const)("weiFromUnknown(%s)", (value, want) => {
    expect(weiFromUnknown(value)).toBe(want);
  });

  it.each([
    ["finalised", true, 3, 9, false, DEFAULT_TERMINATE_GAS_LIMIT],
    ["nothing yet", false, 0, 0, false, 300_000],
    ["total segments when none committed", false, 0, 5, false, 500_000],
    ["committed segments win", false, 3, 100, false, 380_000],
    ["closing the session", false, 3, 100, true, 680_000],
    ["negative counts", false, -4, -2, false, 300_000],
  ] as const)("storageTerminateGasLimit: %s", (_name, finalized, committed, total, closes, gas) => {
    expect(storageTerminateGasLimit(finalized, committed, total, closes)).toBe(gas);
  });

  it.each([
    [{ suggested_gas_price_wei: "7", min_gas_price_wei: "3" }, 7n, 7n],
    [{ min_gas_price_wei: "3.0" }, 3n, 3n],
    [{ suggested_gas_price_wei: "2.01" }, 2n, 3n],
    [{ suggested_gas_price_wei: "0" }, 0n, null],
    [{ suggested_gas_price_wei: "" }, 0n, null],
    [{}, 0n, null],
  ] as const)("gas prices of %j", (market, estimate, readable) => {
    expect(marketGasPriceWei(market)).toBe(estimate);
    expect(readableMarketGasPriceWei(market)).toBe(readable);
  });

  it("estimates the fee of a termination", () => {
    const market = { suggested_gas_price_wei: "2", fee_schedule: { service_fees: { terminate: { wei: " 9.9 " } } } };
    expect(terminateServiceFeeWei(market)).toBe(9n);
    expect(terminateServiceFeeWei({ fee_schedule: { service_fees: { terminate: { wei: 9 } } } })).toBe(0n);
    expect(terminateFeeEstimate(market, 1000)).toEqual({ gasWei: 2000n, serviceWei: 9n, totalWei: 2009n });
  });

  it.each([
    ["no session", null, false],
    ["closed", { status: "closed", open_intents: 1 }, false],
    ["two open intents", { status: "expired", open_intents: 2 }, false],
    ["expired with one open", { status: "expired", open_intents: 1 }, true],
    ["cancelled with one open", { status: "cancelled", open_intents: "1" }, true],
    ["active, all planned made", { status: "active", open_intents: 1, planned_intents: 3, intent_count: 3 }, true],
    ["active, more planned", { status: "active", open_intents: 1, planned_intents: 3, intent_count: 2 }, false],
    ["active, none planned", { status: "active", open_intents: 1, planned_intents: 0, intent_count: 2 }, false],
  ] as const)("uploadSessionClosesOnSettle: %s", (_name, session, want) => {
    expect(uploadSessionClosesOnSettle(session)).toBe(want);
  });

  it("totals the quotes that can be settled and counts the others", () => {
    const settled = quoteUploadTerminate(task, { intent: pending(), statusParams: params(1000, "0"), feeMarket: { suggested_gas_price_wei: "1" } });
    const fresh = quoteUploadTerminate(task, { intent: pending({ committed_segments: 0, locked_fee_wei: "50" }), feeMarket: {} });
    const totals = uploadTerminateBatchTotals([
      settled,
      fresh,
      quoteUploadTerminate(task, { intentMissing: true }),
      quoteUploadTerminate(task, { intent: pending({ status: "finalized" }) }),
      quoteUploadTerminate(task, { intent: pending(), statusParams: {} }),
    ]);
    expect(totals).toMatchObject({ taskCount: 5, settledCount: 2, skippedCount: 2, unknownCount: 1, depositWei: 1050n, penaltyWei: 100n, refundWei: 950n });
    expect(totals.gasWei).toBe(BigInt(settled.gasLimit!));
    expect(totals.chargedWei).toBe(100n + totals.networkFeeWei);
  });

  it.each([
    ["nothing deferred", 1000n, 0n, 500, 0n, 0n],
    ["a rate above 100 % counts as 100 %", 1000n, 5000n, 20_000, 4000n, 1000n],
    ["a negative paid fee counts 0", -5n, 100n, 1000, 100n, 0n],
  ] as const)("earlyTerminationSplit: %s", (_name, paid, deferred, rate, refund, penalty) => {
    expect(earlyTerminationSplit(paid, deferred, rate)).toEqual({ refundWei: refund, penaltyWei: penalty });
  });
});
