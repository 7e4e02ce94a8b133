// What an upload costs: the refundable storage deposit, the service fees of creating,
// committing and finalising the intent, and the gas of the upload's transactions. The figures
// are computed here from the chain's live fee parameters and the gateway's fee market, by the
// storage module's own rules; only when the parameters cannot be read is the gateway asked for
// its quote. Amounts are wei as bigint.
import { asObject } from "../chain/answers";
import { SHARDS_PER_SEGMENT } from "../lib/storageGeometry";

export const PERMANENT_SECONDS = 946_080_000;
export const PERMANENT_RESERVE_BPS = 2_000;
export const PERMANENT_CAP_SECONDS = 1_135_296_000;
export const GIB = 1_073_741_824;
export const DAY_SECONDS = 86_400;
export const FEE_PARAMS_TTL_MS = 60_000;
export const GAS_CREATE_BASE = 200_000n;
export const GAS_CREATE_PER_SEGMENT = 13_000n;
export const GAS_CREATE_PER_SHARD = 20_000n;
export const GAS_CREATE_SESSION = 30_000n;
export const GAS_BATCH_BASE = 160_000n;
export const GAS_BATCH_PER_RECEIPT = 125_000n;
export const GAS_FINALIZE_BASE = 350_000n;
export const GAS_FINALIZE_PER_RECEIPT = 30_000n;
// A private file's key envelope: the ordinary limit of a small transaction, several times what
// one takes.
export const KEY_ENVELOPE_GAS_LIMIT = 300_000n;
// Each shard of a segment brings its own receipt.
export const RECEIPTS_PER_SEGMENT = SHARDS_PER_SEGMENT;
export const RECEIPT_BATCH_SIZE = 32;
export const GAS_SAFETY_PERCENT = 25n;
// Quotes asked of the gateway at once.
const GATEWAY_QUOTE_GROUP = 8;

export interface StorageFeeParams {
  baseFeePerBytePerDay: bigint;
  fixedFeePerIntent: bigint;
  createIntentFeePerGib: bigint;
  createIntentFloor: bigint;
  batchCommit: bigint;
  finalize: bigint;
}

export const DEFAULT_STORAGE_FEE_PARAMS: Readonly<StorageFeeParams> = Object.freeze({
  baseFeePerBytePerDay: 63_578_000n,
  fixedFeePerIntent: 50_000n,
  createIntentFeePerGib: 5_000_000_000_000_000n,
  createIntentFloor: 25_000_000_000_000_000n,
  batchCommit: 5_000_000_000_000_000n,
  finalize: 10_000_000_000_000_000n,
});

export interface FeeQuote {
  depositWei: bigint;
  createIntentWei: bigint;
  batchCommitWei: bigint;
  finalizeWei: bigint;
  serviceTotalWei: bigint;
  gasWei: bigint;
  gasEstimated: boolean;
  totalWei: bigint;
}

export interface StoragePolicy {
  class: string;
  // Seconds; 0 for a permanent file.
  duration: number;
  redundancy: string;
}

export interface RepairPool {
  poolId: string;
  segmentIds: number[];
  crossParity: { shardHashes: string[]; shardSize: number };
}

// One file's quote request, in stored sizes.
export interface StorageQuoteRequest {
  fileSize: number;
  segmentSize: number;
  dataShards: number;
  parityShards: number;
  policy: StoragePolicy;
  repairPools: RepairPool[];
  // The key envelopes a private file's upload writes (none when absent).
  keyEnvelopes?: number;
}

// The gateway calls quoting uses (ChainApi has them); without `getStorageParams` every quote is
// the gateway's.
export interface FeeQuoteGateway {
  getStorageParams?(): Promise<unknown>;
  getFeeMarket(): Promise<unknown>;
  getStorageQuote(request: unknown): Promise<unknown>;
}

const DIGITS = /^[0-9]+$/;

// An amount as the chain and the gateway write it: an integer, a non-negative safe integer
// number, or a text of decimal digits.
export function decimal(value: unknown): bigint | null {
  if (typeof value === "bigint") return value;
  if (typeof value === "number") return Number.isSafeInteger(value) && value >= 0 ? BigInt(value) : null;
  if (typeof value === "string") {
    const t = value.trim();
    return DIGITS.test(t) ? BigInt(t) : null;
  }
  return null;
}

export function parseStorageFeeParams(answer: unknown): StorageFeeParams | null {
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) return null;
  const o = answer as Record<string, unknown>;
  const fees = o.service_fees;
  if (typeof fees !== "object" || fees === null || Array.isArray(fees)) return null;
  const f = fees as Record<string, unknown>;
  const base = decimal(o.base_fee_per_byte_per_day);
  const fixed = decimal(o.fixed_fee_per_intent);
  const perGib = decimal(o.create_intent_fee_per_gib);
  const floor = decimal(f.create_intent);
  if (base === null || fixed === null || perGib === null || floor === null) return null;
  return {
    baseFeePerBytePerDay: base,
    fixedFeePerIntent: fixed,
    createIntentFeePerGib: perGib,
    createIntentFloor: floor,
    batchCommit: decimal(f.batch_commit) ?? 0n,
    finalize: decimal(f.finalize) ?? 0n,
  };
}

function ceilDiv(a: bigint, b: bigint): bigint {
  return (a + b - 1n) / b;
}

// The storage module's quote of an intent: deposit (storage fee) and service fees.
export function quoteStorageFee(params: StorageFeeParams, fileSize: number, durationSeconds: number): FeeQuote {
  const bytes = BigInt(Math.max(0, Math.trunc(Number(fileSize)) || 0));
  const duration = Number(durationSeconds);
  const permanent = duration === 0 || duration > PERMANENT_CAP_SECONDS;
  const days = Math.max(1, Math.ceil((permanent ? PERMANENT_SECONDS : duration) / DAY_SECONDS) || 0);
  let deposit = params.fixedFeePerIntent;
  if (bytes > 0n) {
    deposit = params.baseFeePerBytePerDay * bytes * BigInt(days) + params.fixedFeePerIntent;
    if (permanent) deposit += (deposit * BigInt(PERMANENT_RESERVE_BPS)) / 10_000n;
  }
  let create = bytes > 0n ? params.createIntentFeePerGib * ceilDiv(bytes, BigInt(GIB)) : 0n;
  if (create < params.createIntentFloor) create = params.createIntentFloor;
  const service = create + params.batchCommit + params.finalize;
  return {
    depositWei: deposit,
    createIntentWei: create,
    batchCommitWei: params.batchCommit,
    finalizeWei: params.finalize,
    serviceTotalWei: service,
    gasWei: 0n,
    gasEstimated: false,
    totalWei: deposit + service,
  };
}

export function withSafetyMargin(gas: bigint): bigint {
  return gas + (gas * GAS_SAFETY_PERCENT) / 100n;
}

// The gas limits an upload's transactions are sent with: the creation, one commit per batch of
// 32 receipts (the last takes the rest) and the finalisation, each with the safety margin. The
// chain charges a transaction's whole limit, used or not, so these limits are what the upload
// pays and what its estimate counts; a gateway left to choose a limit charges its own default.
export interface StorageGasLimits {
  create: bigint;
  commits: bigint[];
  finalize: bigint;
  envelopes: bigint[];
}

export function createIntentGasLimit(segments: number): bigint {
  const s = BigInt(Math.max(1, Math.trunc(segments) || 0));
  return withSafetyMargin(GAS_CREATE_BASE + GAS_CREATE_PER_SEGMENT * s + GAS_CREATE_PER_SHARD * s * BigInt(RECEIPTS_PER_SEGMENT) + GAS_CREATE_SESSION);
}

export function batchCommitGasLimit(receipts: number): bigint {
  return withSafetyMargin(GAS_BATCH_BASE + GAS_BATCH_PER_RECEIPT * BigInt(Math.max(1, Math.trunc(receipts) || 0)));
}

export function finalizeGasLimitOf(receipts: number): bigint {
  return withSafetyMargin(GAS_FINALIZE_BASE + GAS_FINALIZE_PER_RECEIPT * BigInt(Math.max(1, Math.trunc(receipts) || 0)));
}

export function storageGasLimits(segments: number, keyEnvelopes = 0): StorageGasLimits {
  const count = Math.max(1, Math.trunc(segments) || 0);
  const receipts = count * RECEIPTS_PER_SEGMENT;
  const batches = Math.ceil(receipts / RECEIPT_BATCH_SIZE);
  const commits: bigint[] = [];
  for (let b = 0; b < batches; b++) commits.push(batchCommitGasLimit(b < batches - 1 ? RECEIPT_BATCH_SIZE : receipts - RECEIPT_BATCH_SIZE * (batches - 1)));
  const envelopes = Array.from({ length: Math.max(0, Math.trunc(keyEnvelopes) || 0) }, () => KEY_ENVELOPE_GAS_LIMIT);
  return { create: createIntentGasLimit(count), commits, finalize: finalizeGasLimitOf(receipts), envelopes };
}

// The gas of an upload's transactions at `gasPrice`: each limit of `storageGasLimits`, with 20 %
// on top for a price that rises before they are sent.
export function estimateStorageGasFee(fileSize: number, segmentSize: number, gasPrice: bigint, keyEnvelopes = 0): bigint {
  if (!(fileSize > 0) || !(segmentSize > 0) || gasPrice <= 0n) return 0n;
  const limits = storageGasLimits(Math.ceil(fileSize / segmentSize), keyEnvelopes);
  const cost = (gas: bigint) => (gasPrice * gas * 12_000n) / 10_000n;
  return [limits.create, ...limits.commits, limits.finalize, ...limits.envelopes].reduce((sum, gas) => sum + cost(gas), 0n);
}

export function withStorageGas(quote: FeeQuote, gas: bigint): FeeQuote {
  if (gas <= 0n) return quote;
  return { ...quote, gasWei: quote.gasWei + gas, totalWei: quote.totalWei + gas, gasEstimated: true };
}

// A price in wei, rounded up to a whole wei: digits, optionally a "." and a fraction; 0 and
// anything else are no price.
export function ceilWei(value: unknown): bigint | null {
  if (value === undefined || value === null) return null;
  const text = String(value).trim();
  const dot = text.indexOf(".");
  const whole = dot < 0 ? text : text.slice(0, dot);
  const fraction = dot < 0 ? "" : text.slice(dot + 1);
  if (!DIGITS.test(whole)) return null;
  const n = BigInt(whole) + (/[1-9]/.test(fraction) ? 1n : 0n);
  return n > 0n ? n : null;
}

// The gas price a fee-market answer allows reading: the suggested one, else the minimum.
export function readableGasPrice(feeMarket: unknown): bigint | null {
  const o = asObject(feeMarket);
  return ceilWei(o.suggested_gas_price_wei) ?? ceilWei(o.min_gas_price_wei);
}

const paramsCache = new WeakMap<object, { params: StorageFeeParams; at: number }>();
// A read of the parameters under way, which an ask that needs no fresh answer waits for
// instead of reading them once more (an upload asks for them while it plans its file).
const paramsReading = new WeakMap<object, Promise<{ params: StorageFeeParams; live: boolean }>>();

// The fee parameters, `live` when they come from the chain (now or from the cache); the
// defaults, not live, when they were never read.
export async function loadStorageFeeParams(api: FeeQuoteGateway, fresh = false): Promise<{ params: StorageFeeParams; live: boolean }> {
  const cached = paramsCache.get(api);
  if (!fresh && cached && Date.now() - cached.at < FEE_PARAMS_TTL_MS) return { params: cached.params, live: true };
  const reading = fresh ? undefined : paramsReading.get(api);
  if (reading) return reading;
  const read = readStorageFeeParams(api);
  paramsReading.set(api, read);
  try {
    return await read;
  } finally {
    if (paramsReading.get(api) === read) paramsReading.delete(api);
  }
}

async function readStorageFeeParams(api: FeeQuoteGateway): Promise<{ params: StorageFeeParams; live: boolean }> {
  if (typeof api.getStorageParams === "function") {
    try {
      const params = parseStorageFeeParams(await api.getStorageParams());
      if (params) {
        paramsCache.set(api, { params, at: Date.now() });
        return { params, live: true };
      }
    } catch {
      // The cache or the defaults below.
    }
  }
  const cached = paramsCache.get(api);
  if (cached) return { params: cached.params, live: true };
  return { params: { ...DEFAULT_STORAGE_FEE_PARAMS }, live: false };
}

export function storageQuotePayload(request: StorageQuoteRequest): Record<string, unknown> {
  return {
    fileSize: request.fileSize,
    segmentSize: request.segmentSize,
    dataShards: request.dataShards,
    parityShards: request.parityShards,
    policy: { class: request.policy.class, duration: request.policy.duration, redundancy: request.policy.redundancy },
    repairPools: (request.repairPools ?? []).map((p) => ({
      poolId: p.poolId,
      segmentIds: [...p.segmentIds],
      crossParity: { shardHashes: [...p.crossParity.shardHashes], shardSize: p.crossParity.shardSize },
    })),
  };
}

export interface QuoteOptions {
  fresh?: boolean;
}

// The deposit an intent locks, as decimal text.
export async function quoteRequiredFee(api: FeeQuoteGateway, request: StorageQuoteRequest, options: QuoteOptions = {}): Promise<string> {
  const { params, live } = await loadStorageFeeParams(api, options.fresh === true);
  if (live) {
    const deposit = quoteStorageFee(params, request.fileSize, request.policy.duration).depositWei;
    if (deposit <= 0n) throw new Error("storage fee parameters produced a zero deposit");
    return deposit.toString();
  }
  const answer = asObject(await api.getStorageQuote(storageQuotePayload(request)));
  const raw = answer.required_fee ?? answer.requiredFee;
  const text = typeof raw === "string" ? raw.trim() : "";
  if (!DIGITS.test(text) || BigInt(text) <= 0n) throw new Error("quote payload missing required_fee");
  return BigInt(text).toString();
}

export function weiField(o: Record<string, unknown>, key: string): bigint | null {
  const v = o[key];
  if (typeof v === "bigint") return v >= 0n ? v : null;
  return decimal(v);
}

export function parseGatewayFeeQuote(answer: unknown): FeeQuote {
  const a = asObject(answer);
  const b = asObject(a.fee_breakdown);
  const deposit = weiField(b, "deposit_wei") ?? weiField(a, "required_fee") ?? 0n;
  const create = weiField(b, "create_intent_wei") ?? 0n;
  const commit = weiField(b, "batch_commit_wei") ?? 0n;
  const finalize = weiField(b, "finalize_wei") ?? 0n;
  const service = weiField(b, "service_total_wei") ?? weiField(a, "non_refundable_fee") ?? create + commit + finalize;
  const gas = weiField(b, "gas_fee_wei") ?? weiField(a, "gas_fee_wei") ?? 0n;
  const total = weiField(a, "total_fee") ?? weiField(a, "wallet_total_wei") ?? deposit + service + gas;
  if (deposit === 0n && service === 0n) throw new Error("unexpected quote payload");
  return { depositWei: deposit, createIntentWei: create, batchCommitWei: commit, finalizeWei: finalize, serviceTotalWei: service, gasWei: gas, gasEstimated: false, totalWei: total };
}

async function marketGasPrice(api: FeeQuoteGateway): Promise<bigint> {
  let answer: unknown;
  try {
    answer = await api.getFeeMarket();
  } catch {
    answer = undefined;
  }
  const price = readableGasPrice(answer);
  if (price === null) throw new Error("fee market has no readable gas price");
  return price;
}

function localQuote(params: StorageFeeParams, request: StorageQuoteRequest, price: bigint): FeeQuote {
  const quote = quoteStorageFee(params, request.fileSize, request.policy.duration);
  return withStorageGas(quote, estimateStorageGasFee(request.fileSize, request.segmentSize, price, request.keyEnvelopes ?? 0));
}

async function gatewayQuote(api: FeeQuoteGateway, request: StorageQuoteRequest): Promise<FeeQuote> {
  return parseGatewayFeeQuote(await api.getStorageQuote(storageQuotePayload(request)));
}

export async function quoteUploadCost(api: FeeQuoteGateway, request: StorageQuoteRequest, options: QuoteOptions = {}): Promise<FeeQuote> {
  const { params, live } = await loadStorageFeeParams(api, options.fresh === true);
  if (!live) return gatewayQuote(api, request);
  return localQuote(params, request, await marketGasPrice(api));
}

// Quotes of several files in request order: one fee-market read for all when the parameters
// are live, else the gateway's quotes, eight at a time.
export async function quoteUploadCosts(api: FeeQuoteGateway, requests: readonly StorageQuoteRequest[], options: QuoteOptions = {}): Promise<FeeQuote[]> {
  if (requests.length === 0) return [];
  const { params, live } = await loadStorageFeeParams(api, options.fresh === true);
  if (live) {
    const price = await marketGasPrice(api);
    return requests.map((r) => localQuote(params, r, price));
  }
  const out: FeeQuote[] = [];
  for (let at = 0; at < requests.length; at += GATEWAY_QUOTE_GROUP) {
    const group = requests.slice(at, at + GATEWAY_QUOTE_GROUP);
    out.push(...(await Promise.all(group.map((r) => gatewayQuote(api, r)))));
  }
  return out;
}
