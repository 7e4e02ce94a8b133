import { createUploadTask } from "../../../uploads/queue/task";
import { quoteUploadTerminate, type UploadTerminateQuote } from "../../../uploads/queue/terminateQuote";
import { batchTermination, formatRateBps, singleTermination, uploadTerminateHeadline, uploadTerminateRowLabel } from "./terminationDialog";

const ZELK = 10n ** 18n;
const ID = "ab".repeat(32);
const market = { suggested_gas_price_wei: "1000000000" };
const params = { voluntary_cancellation_fee_bps: 1050, min_cancellation_fee: "0" };
const intent = (patch: Record<string, unknown> = {}) => ({ status: "pending", locked_fee_wei: String(10n * ZELK), committed_segments: 0, file_size: 8_388_608, segment_size: 4_194_304, ...patch });
const quoteOf = (context: Parameters<typeof quoteUploadTerminate>[1], sessionId = "") => quoteUploadTerminate({ intentId: ID, fileName: "a.bin", sessionId, totalSegments: 2 }, context);

describe("the rate of a termination", () => {
  it.each([
    [1000, "10"],
    [1250, "12.5"],
    [1205, "12.05"],
    [1050, "10.5"],
    [0, "0"],
  ])("%i bps is %s %%", (bps, text) => expect(formatRateBps(bps)).toBe(text));
});

describe("the headline and row label of each kind of quote", () => {
  const cases: Array<{ name: string; quote: UploadTerminateQuote; headline: string; row: string }> = [
    { name: "not on chain", quote: quoteOf({ intentMissing: true }), headline: "This order is not on chain. Terminating sends no transaction and costs nothing.", row: "Not on chain; no charge" },
    {
      name: "already closed",
      quote: quoteOf({ intent: intent({ status: "finalized" }) }),
      headline: "This order has already ended on chain; no termination is needed.",
      row: "Already ended on chain",
    },
    { name: "unknown", quote: quoteOf({}), headline: "On-chain data could not be read: the final amounts follow the on-chain settlement.", row: "Amount unknown" },
    {
      name: "full refund",
      quote: quoteOf({ intent: intent(), feeMarket: market, statusParams: params }),
      headline: "No miner has accepted a shard yet: the full deposit is refunded with no cancellation fee.",
      row: "No shards stored; full refund",
    },
    {
      name: "penalty",
      quote: quoteOf({ intent: intent({ committed_segments: 1 }), feeMarket: market, statusParams: params }),
      headline: "1/2 segments are already stored: the cancellation fee follows the on-chain rate and the rest of the deposit is refunded.",
      row: "1/2 segments committed",
    },
    {
      name: "penalty without a readable rate",
      quote: quoteOf({ intent: intent({ committed_segments: 1 }), feeMarket: market }),
      headline: "1/2 segments are already stored: the cancellation fee follows the on-chain rate.",
      row: "Not read",
    },
  ];
  it.each(cases)("$name", ({ quote, headline, row }) => {
    expect(uploadTerminateHeadline("en", quote)).toBe(headline);
    expect(uploadTerminateRowLabel("en", quote)).toBe(row);
  });
});

describe("the dialog of one task", () => {
  const task = { ...createUploadTask({ fileName: "a.bin", intentId: ID, segmentsTotal: 2, segmentsDone: 1 }), status: "uploading" as const };

  it("shows the deposit, the penalty at the chain's exact rate, the refund and the network fee", () => {
    const text = singleTermination("en", task, quoteOf({ intent: intent({ committed_segments: 1 }), feeMarket: market, statusParams: params }));
    const rows = Object.fromEntries(text.rows.map((r) => [r.label, r.value]));
    expect(rows["File"]).toBe("a.bin");
    expect(rows["Locked deposit"]).toBe("10 ZELK");
    expect(rows["Cancellation fee"]).toBe("\u2212 1.05 ZELK");
    expect(rows["Deposit refund"]).toBe("+ 8.95 ZELK");
    expect(String(rows["Network fee for this transaction (paid separately)"])).toMatch(/^≈ [0-9.]+ ZELK$/);
    expect(text.note).toContain("Charged at the on-chain rate of 10.5%.");
    expect(text.note).toContain("The full gas limit is charged and unused gas is not refunded.");
  });

  it("says what an order never on chain costs: nothing, and returns the idle session's budgets", () => {
    const quote = quoteOf({ intentMissing: true, session: { session_id: "s1", fee_remaining: String(2n * ZELK), gas_budget: String(ZELK / 2n) } }, "s1");
    const text = singleTermination("zh", { ...task, intentId: "", sessionId: "s1" }, quote);
    expect(text.note[0]).toBe(uploadTerminateHeadline("zh", quote));
    expect(text.rows.map((r) => r.value)).toEqual(expect.arrayContaining(["+ 2 ZELK", "+ 0.5 ZELK"]));
    expect(text.note.length).toBe(2);
  });
});

describe("the dialog of several tasks", () => {
  it("sums the settled quotes, counts the skipped and lists every task", () => {
    const tasks = ["a", "b", "c"].map((n) => createUploadTask({ fileName: `${n}.bin`, intentId: ID }));
    const quotes = [
      quoteOf({ intent: intent({ committed_segments: 1 }), feeMarket: market, statusParams: params }),
      quoteOf({ intent: intent(), feeMarket: market, statusParams: params }),
      quoteOf({ intentMissing: true }),
    ];
    const text = batchTermination("en", tasks, quotes);
    const rows = Object.fromEntries(text.rows.map((r) => [r.label, String(r.value)]));
    expect(rows["Skipped"]).toBe("1 (not on chain or already ended)");
    expect(rows["Locked deposit"]).toBe("20 ZELK");
    expect(rows["Deposit refund"]).toBe("+ 18.95 ZELK");
    expect(rows["Cancellation fee"]).toBe("\u2212 1.05 ZELK");
    expect(text.note[0]).toBe("The following tasks are terminated one by one with a refund.");
    expect(text.note).toContain("2 transactions; the full gas limit is charged for each.");
    expect(text.detail.map((d) => d.name)).toEqual(["a.bin", "b.bin", "c.bin"]);
    expect(text.detail[0]!.charge).toBe("Charge 1.05 / refund 8.95 ZELK");
    expect(text.detail[2]!.label).toBe("Not on chain; no charge");
  });
});
