// @vitest-environment node
import { ChainApi } from "../chain/chainApi";
import { fakeFetch, json } from "../testing/fakeFetch";
import { readVectorFile } from "../../test/vectors";
import {
  DEFAULT_STORAGE_FEE_PARAMS,
  type FeeQuoteGateway,
  type StorageFeeParams,
  type StorageQuoteRequest,
  ceilWei,
  decimal,
  estimateStorageGasFee,
  loadStorageFeeParams,
  parseGatewayFeeQuote,
  parseStorageFeeParams,
  quoteRequiredFee,
  quoteStorageFee,
  quoteUploadCost,
  quoteUploadCosts,
  readableGasPrice,
  storageGasLimits,
  withSafetyMargin,
  withStorageGas,
} from "./feeQuotes";

const GIB = 1_073_741_824;
const TOKEN = 10n ** 18n;
const DEFAULTS: StorageFeeParams = { ...DEFAULT_STORAGE_FEE_PARAMS };

const PARAMS_ANSWER = {
  base_fee_per_byte_per_day: "2",
  fixed_fee_per_intent: "100",
  create_intent_fee_per_gib: "1000",
  service_fees: { create_intent: "500", batch_commit: "7", finalize: "9" },
};

function request(fileSize: number, extra: Partial<StorageQuoteRequest> = {}): StorageQuoteRequest {
  return { fileSize, segmentSize: 4 * 1_048_576, dataShards: 4, parityShards: 2, policy: { class: "standard", duration: 86_400, redundancy: "erasure" }, repairPools: [], ...extra };
}

// A gateway client with scripted answers; a function answer is called, an Error thrown.
class FakeQuotes implements FeeQuoteGateway {
  params: unknown = PARAMS_ANSWER;
  market: unknown = { suggested_gas_price_wei: "10" };
  quote: unknown = { required_fee: "555" };
  calls: string[] = [];
  inFlight = 0;
  most = 0;
  async getStorageParams() {
    this.calls.push("params");
    if (this.params instanceof Error) throw this.params;
    return this.params;
  }
  async getFeeMarket() {
    this.calls.push("market");
    if (this.market instanceof Error) throw this.market;
    return this.market;
  }
  async getStorageQuote(req: unknown) {
    this.calls.push(`quote:${(req as { fileSize: number }).fileSize}`);
    this.inFlight++;
    this.most = Math.max(this.most, this.inFlight);
    await new Promise((r) => setTimeout(r, 1));
    this.inFlight--;
    if (this.quote instanceof Error) throw this.quote;
    return this.quote;
  }
}

afterEach(() => {
  vi.useRealTimers();
});

describe("quoteStorageFee", () => {
  it("1 GiB for 365 days at the defaults", () => {
    const q = quoteStorageFee(DEFAULTS, GIB, 365 * 86_400);
    expect(q.depositWei).toBe(63_578_000n * BigInt(GIB) * 365n + 50_000n);
    expect(q.depositWei).toBe(24_917_220_555_489_330_000n);
    expect(q.createIntentWei).toBe((25n * TOKEN) / 1000n);
    expect(q.serviceTotalWei).toBe((4n * TOKEN) / 100n);
    expect(q).toMatchObject({ gasWei: 0n, gasEstimated: false, totalWei: q.depositWei + q.serviceTotalWei });
  });

  it.each([
    ["0 s is permanent", 0, 10_950, true],
    ["1,135,296,001 s is permanent", 1_135_296_001, 10_950, true],
    ["1,135,296,000 s is 13,140 days", 1_135_296_000, 13_140, false],
    ["86,401 s is two days", 86_401, 2, false],
    ["a negative duration is one day", -5, 1, false],
  ])("%s", (_name, duration, days, permanent) => {
    const base = 63_578_000n * 1000n * BigInt(days) + 50_000n;
    expect(quoteStorageFee(DEFAULTS, 1000, duration).depositWei).toBe(permanent ? base + (base * 2000n) / 10_000n : base);
  });

  it("an empty file pays the fixed fee as deposit and the floor as create fee", () => {
    expect(quoteStorageFee(DEFAULTS, 0, 0)).toMatchObject({ depositWei: 50_000n, createIntentWei: 25n * 10n ** 15n });
    expect(quoteStorageFee(DEFAULTS, -3.7, 86_400).depositWei).toBe(50_000n);
  });

  it("the create fee counts started GiB above the floor", () => {
    expect(quoteStorageFee(DEFAULTS, 5 * GIB + 1, 86_400).createIntentWei).toBe(6n * 5n * 10n ** 15n);
  });

  // The storage module's own figures, computed by its C++ quote.
  interface Vector {
    name: string;
    params: unknown;
    file_size: number;
    duration_seconds: number;
    deposit_wei: string;
    create_intent_wei: string;
    service_total_wei: string;
  }
  const vectors = readVectorFile<{ quotes: Vector[] }>("storage_fee_quotes.json").quotes;
  it.each(vectors.map((v) => [v.name, v] as const))("matches the chain's quote: %s", (_name, v) => {
    const params = parseStorageFeeParams(v.params);
    expect(params).not.toBeNull();
    const q = quoteStorageFee(params!, v.file_size, v.duration_seconds);
    expect([q.depositWei.toString(), q.createIntentWei.toString(), q.serviceTotalWei.toString()]).toEqual([v.deposit_wei, v.create_intent_wei, v.service_total_wei]);
  });
});

describe("gas estimate", () => {
  // Worked by hand: gas g costs price × (g + g/4) × 1.2.
  it.each([
    ["one segment: 6 receipts, one commit", 100, 4_194_304, 1n, 544_500n + 1_365_000n + 795_000n],
    ["32 segments: 192 receipts, 6 commits of 32", 32 * 4_194_304, 4_194_304, 10n, 10n * (6_729_000n + 6n * 6_240_000n + 9_165_000n)],
    ["33 segments: 198 receipts, 6 commits of 32 and one of 6", 33 * 4_194_304, 4_194_304, 1n, 6_928_500n + 6n * 6_240_000n + 1_365_000n + 9_435_000n],
    ["no price", 100, 4_194_304, 0n, 0n],
    ["no file", 0, 4_194_304, 1n, 0n],
    ["no segment size", 100, 0, 1n, 0n],
  ])("%s", (_name, size, segment, price, expected) => {
    expect(estimateStorageGasFee(size, segment, price)).toBe(expected);
  });

  // The chain charges a transaction's whole limit: the estimate counts exactly the limits the
  // upload sends, 20 % above for the price.
  it("counts the limits the upload's transactions are sent with", () => {
    expect(storageGasLimits(33)).toEqual({ create: 5_773_750n, commits: [...Array(6).fill(5_200_000n), 1_137_500n], finalize: 7_862_500n, envelopes: [] });
    const sent = 5_773_750n + 6n * 5_200_000n + 1_137_500n + 7_862_500n;
    expect(estimateStorageGasFee(33 * 4_194_304, 4_194_304, 10n)).toBe((10n * sent * 12n) / 10n);
    // A private file's key envelope is one transaction more.
    expect(storageGasLimits(1, 1).envelopes).toEqual([300_000n]);
    expect(estimateStorageGasFee(100, 4_194_304, 10n, 1)).toBe((10n * (453_750n + 1_137_500n + 662_500n + 300_000n) * 12n) / 10n);
  });

  it("the safety margin is a quarter, rounded down; gas joins the total only when positive", () => {
    expect(withSafetyMargin(7n)).toBe(8n);
    const q = quoteStorageFee(DEFAULTS, 10, 86_400);
    expect(withStorageGas(q, 0n)).toBe(q);
    expect(withStorageGas(q, -5n)).toBe(q);
    expect(withStorageGas(q, 5n)).toMatchObject({ gasWei: 5n, totalWei: q.totalWei + 5n, gasEstimated: true });
  });

  it.each([
    ["0.3", 1n],
    ["12", 12n],
    [" 12 ", 12n],
    ["12.000", 12n],
    ["12.0001", 13n],
    [7, 7n],
    [0.3, 1n],
    ["0", null],
    [0, null],
    ["abc", null],
    [".5", null],
    ["1e3", null],
    ["-4", null],
    [undefined, null],
  ])("ceilWei(%j) is %s", (value, expected) => {
    expect(ceilWei(value)).toBe(expected);
  });

  it.each([
    [{ suggested_gas_price_wei: "10", min_gas_price_wei: "3" }, 10n],
    [{ suggested_gas_price_wei: "0", min_gas_price_wei: "3" }, 3n],
    [{ min_gas_price_wei: "2.5" }, 3n],
    [{ suggested_gas_price_wei: "x" }, null],
    [undefined, null],
  ])("the readable price of %j is %s", (answer, expected) => {
    expect(readableGasPrice(answer)).toBe(expected);
  });
});

describe("reading the fee parameters", () => {
  it.each([
    ["digits as text or numbers", { ...PARAMS_ANSWER, fixed_fee_per_intent: 100 }, { fixedFeePerIntent: 100n, batchCommit: 7n, finalize: 9n }],
    ["absent commit and finalize fees are 0", { ...PARAMS_ANSWER, service_fees: { create_intent: "5" } }, { batchCommit: 0n, finalize: 0n, createIntentFloor: 5n }],
  ])("%s", (_name, answer, expected) => {
    expect(parseStorageFeeParams(answer)).toMatchObject(expected);
  });

  it.each([
    ["no service fees", { ...PARAMS_ANSWER, service_fees: undefined }],
    ["no create-intent floor", { ...PARAMS_ANSWER, service_fees: {} }],
    ["a negative base fee", { ...PARAMS_ANSWER, base_fee_per_byte_per_day: -1 }],
    ["a fractional fixed fee", { ...PARAMS_ANSWER, fixed_fee_per_intent: "1.5" }],
    ["a list", [PARAMS_ANSWER]],
    ["null", null],
  ])("%s gives null", (_name, answer) => {
    expect(parseStorageFeeParams(answer)).toBeNull();
  });

  it.each([
    [5n, 5n],
    [5, 5n],
    [" 5 ", 5n],
    [-5, null],
    [1.5, null],
    ["0x10", null],
    [true, null],
  ])("decimal(%s) is %s", (value, expected) => {
    expect(decimal(value)).toBe(expected);
  });

  it("parameters are read at most once a minute unless a fresh quote is asked for", async () => {
    vi.useFakeTimers();
    const gw = new FakeQuotes();
    await expect(loadStorageFeeParams(gw)).resolves.toMatchObject({ live: true, params: { baseFeePerBytePerDay: 2n } });
    await loadStorageFeeParams(gw);
    await loadStorageFeeParams(gw, true);
    vi.advanceTimersByTime(60_001);
    await loadStorageFeeParams(gw);
    expect(gw.calls).toEqual(["params", "params", "params"]);
  });

  it("an ask made while the parameters are read waits for that read; a fresh one reads them again", async () => {
    const gw = new FakeQuotes();
    const [first, second] = await Promise.all([loadStorageFeeParams(gw), loadStorageFeeParams(gw)]);
    expect(second).toEqual(first);
    expect(gw.calls).toEqual(["params"]);
    const other = new FakeQuotes();
    await Promise.all([loadStorageFeeParams(other), loadStorageFeeParams(other, true)]);
    expect(other.calls).toEqual(["params", "params"]);
  });

  it("a failed read falls back to cached parameters of any age, else to the defaults, not live", async () => {
    vi.useFakeTimers();
    const gw = new FakeQuotes();
    await loadStorageFeeParams(gw);
    gw.params = new Error("down");
    vi.advanceTimersByTime(3_600_000);
    await expect(loadStorageFeeParams(gw)).resolves.toMatchObject({ live: true, params: { fixedFeePerIntent: 100n } });
    const fresh = new FakeQuotes();
    fresh.params = { unexpected: true };
    await expect(loadStorageFeeParams(fresh)).resolves.toEqual({ live: false, params: DEFAULTS });
    const noParams: FeeQuoteGateway = { getFeeMarket: async () => ({}), getStorageQuote: async () => ({}) };
    await expect(loadStorageFeeParams(noParams)).resolves.toMatchObject({ live: false });
  });
});

describe("the intent's required fee", () => {
  it("is the local deposit when the parameters are live", async () => {
    const gw = new FakeQuotes();
    await expect(quoteRequiredFee(gw, request(10))).resolves.toBe(String(2 * 10 * 1 + 100));
    expect(gw.calls).toEqual(["params"]);
  });

  it("a zero deposit from live parameters fails", async () => {
    const gw = new FakeQuotes();
    gw.params = { ...PARAMS_ANSWER, base_fee_per_byte_per_day: "0", fixed_fee_per_intent: "0" };
    await expect(quoteRequiredFee(gw, request(10))).rejects.toThrow("storage fee parameters produced a zero deposit");
  });

  it.each([
    [{ required_fee: " 0042 " }, "42"],
    [{ requiredFee: "9" }, "9"],
  ])("without live parameters the gateway's %j gives %s", async (answer, expected) => {
    const gw = new FakeQuotes();
    gw.params = new Error("down");
    gw.quote = answer;
    await expect(quoteRequiredFee(gw, request(10))).resolves.toBe(expected);
  });

  it.each([[{}], [{ required_fee: "0" }], [{ required_fee: 42 }], [{ required_fee: "4.2" }]])("the gateway's %j is refused", async (answer) => {
    const gw = new FakeQuotes();
    gw.params = new Error("down");
    gw.quote = answer;
    await expect(quoteRequiredFee(gw, request(10))).rejects.toThrow("quote payload missing required_fee");
  });

  it("the gateway's quote request carries the request in snake_case", async () => {
    const f = fakeFetch();
    const api = new ChainApi("https://gw.example", { fetchImpl: f.fetch });
    f.script("https://gw.example/params", { status: 503, body: "" });
    f.script("https://gw.example/storage/quote", json(200, { required_fee: "77" }));
    const pools = [{ poolId: "p1", segmentIds: [0, 1], crossParity: { shardHashes: ["aa"], shardSize: 10 } }];
    await expect(quoteRequiredFee(api, request(10, { repairPools: pools }))).resolves.toBe("77");
    const sent = f.calls.find((c) => c.url.endsWith("/storage/quote"));
    expect(JSON.parse(sent!.body!)).toEqual({
      file_size: 10,
      segment_size: 4 * 1_048_576,
      data_shards: 4,
      parity_shards: 2,
      policy: { class: "standard", duration: 86_400, redundancy: "erasure" },
      repair_pools: [{ pool_id: "p1", segment_ids: [0, 1], cross_parity: { shard_hashes: ["aa"], shard_size: 10 } }],
    });
  });
});

describe("the gateway's full quote", () => {
  it("reads the breakdown", () => {
    const q = parseGatewayFeeQuote({
      fee_breakdown: { deposit_wei: "10", create_intent_wei: "1", batch_commit_wei: "2", finalize_wei: "3", service_total_wei: "6", gas_fee_wei: "4" },
      total_fee: "20",
    });
    expect(q).toEqual({ depositWei: 10n, createIntentWei: 1n, batchCommitWei: 2n, finalizeWei: 3n, serviceTotalWei: 6n, gasWei: 4n, gasEstimated: false, totalWei: 20n });
  });

  it("falls back to the top-level fields and sums", () => {
    expect(parseGatewayFeeQuote({ required_fee: "10", fee_breakdown: { create_intent_wei: 1, finalize_wei: "3" }, gas_fee_wei: "5" })).toMatchObject({
      depositWei: 10n,
      serviceTotalWei: 4n,
      gasWei: 5n,
      totalWei: 19n,
    });
    expect(parseGatewayFeeQuote({ required_fee: "10", non_refundable_fee: "8", wallet_total_wei: "30" })).toMatchObject({ serviceTotalWei: 8n, totalWei: 30n });
  });

  it("a quote with neither deposit nor service fees is refused", () => {
    expect(() => parseGatewayFeeQuote({ total_fee: "5" })).toThrow("unexpected quote payload");
    expect(() => parseGatewayFeeQuote("nonsense")).toThrow("unexpected quote payload");
  });
});

describe("upload costs", () => {
  it("live: the local quote plus the gas at the fee market's price", async () => {
    const gw = new FakeQuotes();
    const q = await quoteUploadCost(gw, request(100));
    const local = quoteStorageFee(parseStorageFeeParams(PARAMS_ANSWER)!, 100, 86_400);
    const gas = estimateStorageGasFee(100, 4 * 1_048_576, 10n);
    expect(q).toEqual({ ...local, gasWei: gas, totalWei: local.totalWei + gas, gasEstimated: true });
    expect(gw.calls).toEqual(["params", "market"]);
  });

  it.each([
    ["a market without a price", { suggested_gas_price_wei: "0" }],
    ["a market that cannot be read", new Error("down")],
  ])("live with %s fails", async (_name, market) => {
    const gw = new FakeQuotes();
    gw.market = market;
    await expect(quoteUploadCost(gw, request(100))).rejects.toThrow("fee market has no readable gas price");
  });

  it("not live: the gateway's quote", async () => {
    const gw = new FakeQuotes();
    gw.params = new Error("down");
    gw.quote = { required_fee: "10", non_refundable_fee: "5" };
    await expect(quoteUploadCost(gw, request(100))).resolves.toMatchObject({ depositWei: 10n, serviceTotalWei: 5n, totalWei: 15n });
  });

  it("nine quotes without live parameters go to the gateway as a group of eight and then one, in order", async () => {
    const gw = new FakeQuotes();
    gw.params = new Error("down");
    gw.quote = { required_fee: "10" };
    const quotes = await quoteUploadCosts(
      gw,
      Array.from({ length: 9 }, (_, i) => request(i + 1)),
    );
    expect(quotes).toHaveLength(9);
    expect(gw.most).toBe(8);
    expect(gw.calls.filter((c) => c.startsWith("quote:"))).toEqual(Array.from({ length: 9 }, (_, i) => `quote:${i + 1}`));
  });

  it("live batch quotes read the fee market once; no requests, no calls", async () => {
    const gw = new FakeQuotes();
    await expect(quoteUploadCosts(gw, [])).resolves.toEqual([]);
    expect(gw.calls).toEqual([]);
    const quotes = await quoteUploadCosts(gw, [request(1), request(2), request(3)]);
    expect(quotes.map((q) => q.gasEstimated)).toEqual([true, true, true]);
    expect(gw.calls).toEqual(["params", "market"]);
  });
});
