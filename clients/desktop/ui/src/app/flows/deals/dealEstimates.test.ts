import { describe, expect, it } from "vitest";
import { deferredRemainingOf, storageRenewGasLimit, terminationDialogText, terminationEstimate, terminationFactsOfIntent, terminationResultText, type TerminationFacts } from "./dealEstimates";

const MIB = 1024 * 1024;
const ZELK = 10n ** 18n;

const facts = (patch: Partial<TerminationFacts>): TerminationFacts => ({
  fileName: "report.pdf",
  status: "finalized",
  lockedFeeWei: 0n,
  paidFeeWei: 0n,
  deferredRemainingWei: 0n,
  committedSegments: 0,
  segmentCount: 0,
  fileSize: 0,
  deadlineUnix: 0,
  ...patch,
});

describe("storageRenewGasLimit", () => {
  it.each([
    ["an empty file", 0, 0, 660_000],
    ["10 MiB in 4 MiB segments", 10 * MIB, 0, 780_000],
    ["10 MiB in 16 MiB segments", 10 * MIB, 16 * MIB, 660_000],
    ["exactly one 4 MiB segment", 4 * MIB, 0, 660_000],
    ["1 TiB, capped", 1024 * 1024 * MIB, 0, 3_000_000],
  ])("%s", (_name, size, segment, gas) => {
    expect(storageRenewGasLimit(size, segment)).toBe(gas);
  });
});

describe("terminationEstimate", () => {
  const market = { suggested_gas_price_wei: "1000", fee_schedule: { service_fees: { terminate: { wei: "5000" } } } };
  it.each([
    {
      name: "an unfinished order with committed segments pays the cancellation rate",
      f: facts({ status: "uploaded", lockedFeeWei: 10_000n, committedSegments: 2, segmentCount: 3 }),
      params: { voluntary_cancellation_fee_bps: 1500 },
      want: { unfinished: true, penaltyWei: 1_500n, refundWei: 8_500n, gasLimit: 320_000 },
    },
    {
      name: "the floor beats the rate",
      f: facts({ status: "pending", lockedFeeWei: 1_000n, committedSegments: 1, segmentCount: 1 }),
      params: { voluntary_cancellation_fee_bps: 1000, min_cancellation_fee: "200" },
      want: { penaltyWei: 200n, refundWei: 800n },
    },
    {
      name: "nothing committed: the whole deposit back whatever the rate",
      f: facts({ status: "pending", lockedFeeWei: 7_000n, segmentCount: 2 }),
      params: { voluntary_cancellation_fee_bps: 9000 },
      want: { penaltyWei: 0n, refundWei: 7_000n, gasLimit: 320_000 },
    },
    {
      name: "the default rates are 10 % without chain parameters",
      f: facts({ status: "committing", lockedFeeWei: 50_000n, committedSegments: 1 }),
      params: null,
      want: { cancelRateBps: 1000, earlyRateBps: 1000, penaltyWei: 5_000n, refundWei: 45_000n },
    },
    {
      name: "a finalised deal splits its deferred release at the early rate",
      f: facts({ paidFeeWei: 100_000n, deferredRemainingWei: 60_000n }),
      params: { early_termination_fee_bps: 2000 },
      want: { finalized: true, penaltyWei: 20_000n, refundWei: 40_000n, gasLimit: 300_000 },
    },
    {
      name: "the penalty never exceeds what is still deferred",
      f: facts({ paidFeeWei: 100_000n, deferredRemainingWei: 5_000n }),
      params: { early_termination_fee_bps: 2000 },
      want: { penaltyWei: 5_000n, refundWei: 0n },
    },
    {
      name: "a finalised deal with nothing deferred refunds and charges nothing",
      f: facts({ paidFeeWei: 100_000n }),
      params: {},
      want: { penaltyWei: 0n, refundWei: 0n },
    },
    {
      name: "a finalised deal's termination grows with its segments",
      f: facts({ segmentCount: 2 }),
      params: {},
      want: { gasLimit: 420_000 },
    },
    {
      name: "the segment count comes from the size when not given",
      f: facts({ status: "pending", fileSize: 9 * MIB }),
      params: {},
      want: { segments: 3, gasLimit: 380_000 },
    },
  ])("$name", ({ f, params, want }) => {
    expect(terminationEstimate(f, params, null)).toMatchObject(want);
  });

  it("prices the network fee from the market: gas at the suggested price and the service fee", () => {
    const e = terminationEstimate(facts({}), {}, market);
    expect(e.feeWei).toBe(300_000n * 1000n + 5000n);
    expect(e.serviceWei).toBe(5000n);
    expect(terminationEstimate(facts({}), {}, null).feeWei).toBe(0n);
  });
});

describe("deferredRemainingOf", () => {
  it.each([
    ["the gateway's deferred release", { deferred_release: { remaining_wei: "1234" } }, 1234n],
    [
      "the tranches' shares less what they released",
      {
        release_tranches: [
          {
            total: "999",
            shares: [
              { share: "600", released: "100" },
              { share: "400", released: "400" },
            ],
          },
          { total: "50", released: "10" },
        ],
      },
      540n,
    ],
    ["no tranches", {}, 0n],
    ["a share overpaid counts nothing", { release_tranches: [{ shares: [{ share: "10", released: "30" }] }] }, 0n],
  ])("%s", (_name, intent, want) => {
    expect(deferredRemainingOf(intent)).toBe(want);
  });
});

describe("terminationFactsOfIntent", () => {
  it("reads the fees under either name and counts the listed segments", () => {
    const f = terminationFactsOfIntent(
      { status: "uploaded", locked_fee_wei: "900", paid_fee: "10", committed_segments: 2, segments: [{}, {}, {}], file_size: 12 * MIB, deadline_unix: 1_700_000_000 },
      "a.bin",
    );
    expect(f).toEqual({
      fileName: "a.bin",
      status: "uploaded",
      lockedFeeWei: 900n,
      paidFeeWei: 10n,
      deferredRemainingWei: 0n,
      committedSegments: 2,
      segmentCount: 3,
      fileSize: 12 * MIB,
      deadlineUnix: 1_700_000_000,
    });
  });
});

describe("terminationDialogText", () => {
  const labels = (rows: { label: string; value: unknown }[]) => rows.map((r) => `${r.label}=${String(r.value)}`);

  it("an unfinished order with committed segments shows deposit, penalty and refund with their signs", () => {
    const f = facts({ status: "uploaded", lockedFeeWei: 2n * ZELK, committedSegments: 1, segmentCount: 2, fileSize: 5 * MIB });
    const text = terminationDialogText("en", f, terminationEstimate(f, { voluntary_cancellation_fee_bps: 1000 }, null));
    expect(text.title).toBe("Terminate unfinished upload");
    expect(labels(text.rows)).toEqual(["File=report.pdf", "Size=5.0 MiB", "Segments committed=1 / 2", "Locked deposit=2 ZELK", "Cancellation fee=\u2212 0.2 ZELK", "Estimated refund=+ 1.8 ZELK"]);
    expect(text.note).toBe("The upload never finished: 10% of the escrow (0.2 ZELK) is charged as compensation and the remaining 1.8 ZELK is refunded now.");
  });

  it("a finalised deal with a deferred release shows the early fee and the refund without signs, and the fee hint", () => {
    const f = facts({ paidFeeWei: 10n * ZELK, deferredRemainingWei: 4n * ZELK });
    const e = terminationEstimate(f, { early_termination_fee_bps: 1250 }, { suggested_gas_price_wei: "1000000000", fee_schedule: { service_fees: { terminate: { wei: "10000000000000000" } } } });
    const text = terminationDialogText("en", f, e);
    expect(text.title).toBe("Delete storage");
    expect(labels(text.rows)).toEqual(["File=report.pdf", "Early-termination fee=1.25 ZELK", "Estimated refund=2.75 ZELK", "Network fee=≈ 0.0103 ZELK"]);
    expect(text.note).toContain("A 12.5% early-termination fee of 1.25 ZELK");
    expect(text.note).toContain("includes a 0.01 ZELK service fee");
  });

  it("a network fee without a service fee adds the gas hint alone", () => {
    const e = terminationEstimate(facts({}), {}, { suggested_gas_price_wei: "1000000000" });
    expect(terminationDialogText("en", facts({}), e).note).toMatch(/ The full gas limit is charged and unused gas is not refunded\.$/);
  });

  it.each([
    ["finalised, nothing deferred", facts({}), "The upload finished: terminating stops delivery, the escrow is not refunded"],
    ["unfinished, nothing committed", facts({ status: "pending", lockedFeeWei: 5n }), "No shard ever landed on a miner"],
    ["another status", facts({ status: "expired" }), "Terminating sends the data into the deletion flow"],
  ])("%s: its note, and no penalty row", (_name, f, note) => {
    const text = terminationDialogText("en", f, terminationEstimate(f, {}, null));
    expect(text.note).toContain(note);
    expect(text.rows.some((r) => r.label === "Cancellation fee" || r.label === "Early-termination fee")).toBe(false);
  });

  it("speaks Chinese with the date in the Chinese form", () => {
    const f = facts({ status: "pending", lockedFeeWei: ZELK, deadlineUnix: 1_700_000_000 });
    const text = terminationDialogText("zh", f, terminationEstimate(f, {}, null));
    expect(text.title).toBe("终止未完成的上传");
    expect(text.note).toBe("还没有任何分片存到矿工：终止不收费，托管金全额退还。");
    expect(text.rows.find((r) => r.label === "上传截止")?.value).toBe(new Date(1_700_000_000_000).toLocaleString("zh-CN"));
  });
});

describe("terminationResultText", () => {
  it.each([
    [
      "refund and an unfinished order's charge",
      facts({ status: "uploaded", lockedFeeWei: 10n * ZELK, committedSegments: 1 }),
      { refunded_fee: String(9n * ZELK), paid_fee: String(ZELK) },
      "Deletion submitted; miners will file receipts for the delete task. · Refunded 9 ZELK · Charged 1 ZELK compensation",
    ],
    [
      "a finalised deal's estimated penalty",
      facts({ paidFeeWei: 10n * ZELK, deferredRemainingWei: 5n * ZELK }),
      { refunded_fee: String(4n * ZELK) },
      "Deletion submitted; miners will file receipts for the delete task. · Refunded 4 ZELK · Charged 1 ZELK compensation",
    ],
    ["nothing to add", facts({}), null, "Deletion submitted; miners will file receipts for the delete task."],
  ])("%s", (_name, f, after, want) => {
    expect(terminationResultText("en", terminationEstimate(f, {}, null), after)).toBe(want);
  });
});
