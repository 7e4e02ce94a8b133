// The web interface's client of the gateway service: one method per gateway route, a current
// gateway that switches once per call to the next of its pool when the gateway fails, and the
// direct calls to miners' own endpoints.
import { ApiError } from "./http/apiError";
import { withFault } from "../lib/fault";
import { API_TIMEOUTS, type ApiRequestOptions, apiRequest } from "./http/apiRequest";
import type { FetchLike } from "./http/exchange";
import { type AccountInfo, type ActiveMiner, activeMiners, asList, asObject, emptyAccountInfo, intentShards, serviceFeeWei, stuckDiagnosis } from "./answers";
import { downloadBinary } from "./http/binaryReader";
import { type GatewayCandidate, GatewayPool } from "./gatewayPool";
import { hexId, height, query, queryPairs, segment } from "./paths";
import { shardUploadBody } from "./shardBody";
import { toWirePayload } from "./wireKeys";

export interface ChainApiOptions {
  timeoutMs?: number;
  endpoints?: GatewayCandidate[];
  fetchImpl?: FetchLike;
  now?: () => number;
}

export interface CallOptions {
  signal?: AbortSignal | null;
  timeoutMs?: number;
}

// Options of the relay uploads: the upload authorisation travels in headers the caller builds.
export interface UploadOptions extends CallOptions {
  authHeaders?: Record<string, string>;
}

export interface SignBatchRow {
  segmentIndex: number;
  shardIndex: number;
  shardHash: string;
  shardSize: number;
  auth: { signature: string; nonce: number; expiry: number | string };
}

export interface SignBatchRequest {
  intentId: string;
  // A JSON number on the wire: the miner reads it as a uint32 and refuses text.
  minerId: number | string;
  rows: SignBatchRow[];
}

export interface EnvelopeFilter {
  intentId?: string;
  recipient?: string;
  recipientType?: string;
  shareId?: string;
  includeRevoked?: boolean;
}

export interface ShareFilter {
  intentId?: string;
  owner?: string;
  intentOwner?: string;
  recipient?: string;
  shareId?: string;
  includeRevoked?: boolean;
}

export interface RecordFilter {
  kind?: string;
  key?: string;
  parent_record?: string;
  after_unix?: number;
  before_unix?: number;
  limit?: number;
  reverse?: boolean;
}

function stripSlash(url: string): string {
  return url.endsWith("/") ? url.slice(0, -1) : url;
}

function shouldSwitchGateway(err: unknown): boolean {
  if (!(err instanceof ApiError)) return false;
  return err.kind === "network" || err.kind === "timeout" || (err.status >= 500 && err.status <= 599);
}

function wireBody(value: unknown): string {
  return JSON.stringify(toWirePayload(value));
}

function withoutMetadata(request: Record<string, unknown>): Record<string, unknown> {
  const { metadata: _dropped, ...rest } = request;
  return rest;
}

function wholeNonNegative(n: number): number {
  return Number.isFinite(n) ? Math.max(0, Math.trunc(n)) : 0;
}

const ENCRYPTED_FLAGS = new Set(["1", "true", "yes"]);

export class ChainApi {
  baseUrl: string;
  readonly timeoutMs: number;
  readonly pool: GatewayPool;
  private readonly fetchImpl: FetchLike | undefined;

  constructor(baseUrl: string, options: ChainApiOptions = {}) {
    this.baseUrl = stripSlash(baseUrl);
    this.timeoutMs = options.timeoutMs ?? API_TIMEOUTS.default;
    this.fetchImpl = options.fetchImpl;
    this.pool = new GatewayPool([{ url: this.baseUrl, sources: ["builtin"] }], options.now ? { now: options.now } : {});
    if (options.endpoints && options.endpoints.length > 0) this.setEndpoints(options.endpoints);
  }

  setEndpoints(candidates: GatewayCandidate[]): void {
    this.pool.refresh(candidates);
    this.baseUrl = stripSlash(this.pool.current() ?? this.baseUrl);
  }

  getBaseUrl(): string {
    return this.baseUrl;
  }

  // The HTTP facility a test gave, for the calls that go to the current gateway directly.
  getFetchImpl(): FetchLike | undefined {
    return this.fetchImpl;
  }

  getDownloadBaseUrl(): string {
    return stripSlash(this.pool.downloadBase(this.baseUrl));
  }

  private options(options: ApiRequestOptions): ApiRequestOptions {
    const out: ApiRequestOptions = { ...options, timeoutMs: options.timeoutMs ?? this.timeoutMs };
    if (this.fetchImpl && !out.fetchImpl) out.fetchImpl = this.fetchImpl;
    return out;
  }

  async request<T = unknown>(path: string, options: ApiRequestOptions = {}): Promise<T> {
    const opts = this.options(options);
    try {
      return await apiRequest<T>(this.baseUrl, path, opts);
    } catch (err) {
      if (!shouldSwitchGateway(err)) throw err;
      const next = this.pool.failover();
      if (next === undefined) throw err;
      this.baseUrl = stripSlash(next);
      return apiRequest<T>(this.baseUrl, path, opts);
    }
  }

  async requestAt<T = unknown>(base: string, path: string, options: ApiRequestOptions = {}): Promise<T> {
    return apiRequest<T>(base, path, this.options(options));
  }

  private get<T = unknown>(path: string, options: CallOptions = {}): Promise<T> {
    return this.request<T>(path, options);
  }

  private post<T = unknown>(path: string, body: string | Uint8Array<ArrayBuffer>, options: ApiRequestOptions = {}): Promise<T> {
    return this.request<T>(path, { ...options, method: "POST", body });
  }

  // Status and parameters.
  async getStatus(options?: CallOptions): Promise<unknown> {
    return this.get("/status", options);
  }

  async getChainId(options?: CallOptions): Promise<string> {
    const status = asObject(await this.getStatus(options));
    const raw = status.chain_id ?? status.chainId;
    const id = typeof raw === "string" ? raw.trim() : "";
    if (id === "") {
      throw withFault(new ApiError("the gateway's status has no chain_id; cannot sign", { kind: "invalid-body", code: "missing_chain_id", url: `${this.baseUrl}/status` }), { id: "missing_chain_id" });
    }
    return id;
  }

  async getServiceFeeWei(name: string, options?: CallOptions): Promise<bigint> {
    try {
      return serviceFeeWei(await this.getStatus(options), name);
    } catch (err) {
      throw new Error(`service fee for ${name} could not be read`, { cause: err });
    }
  }

  async getStorageParams(options?: CallOptions): Promise<unknown> {
    return this.get("/params", options);
  }

  async getFeeMarket(options?: CallOptions): Promise<unknown> {
    return this.get("/fee-market", options);
  }

  // Miners.
  async getMiners(options?: CallOptions): Promise<unknown[]> {
    return asList(asObject(await this.get("/miners", options)).miners);
  }

  async getActiveMiners(options?: CallOptions): Promise<ActiveMiner[]> {
    return activeMiners(await this.get("/miners", options));
  }

  // One miner's record and its rewards (404 for an address the registry does not hold).
  async getMiner(address: string, options?: CallOptions): Promise<unknown> {
    return this.get(`/miners/${segment(address, "miner address")}`, options);
  }

  async getMinerRewards(address: string, options?: CallOptions): Promise<unknown> {
    return this.get(`/miners/${segment(address, "miner address")}/rewards`, options);
  }

  // A page of the chain's delete tasks of one miner in one state ("pending", "expired", ...).
  async listDeleteTasks(miner: string, status: string, limit: number, options?: CallOptions): Promise<unknown> {
    return this.get(
      `/delete-tasks${query([
        ["miner", miner],
        ["status", status],
        ["limit", wholeNonNegative(limit)],
      ])}`,
      options,
    );
  }

  // Accounts and transactions.
  async getBalance(address: string, options?: CallOptions): Promise<AccountInfo> {
    return this.get(`/accounts/${segment(address, "address")}`, options);
  }

  async getAccount(address: string, options?: CallOptions): Promise<AccountInfo> {
    try {
      return await this.getBalance(address, options);
    } catch (err) {
      if (err instanceof ApiError && err.status === 404) return emptyAccountInfo(address);
      throw err;
    }
  }

  async faucet(address: string, options?: CallOptions): Promise<unknown> {
    return this.post("/faucet", JSON.stringify({ address }), options);
  }

  async listAccountTokens(address: string, options?: CallOptions): Promise<unknown> {
    return this.get(`/accounts/${segment(address, "address")}/tokens`, options);
  }

  async listAccountTxs(address: string, limit = 20, options?: CallOptions): Promise<unknown> {
    return this.get(`/accounts/${segment(address, "address")}/txs${query([["limit", wholeNonNegative(limit)]])}`, options);
  }

  async getTx(hash: string, options?: CallOptions): Promise<unknown> {
    return this.get(`/txs/${segment(hash, "transaction hash")}`, options);
  }

  // The block's result of an included transaction ("code", "log"); 404 until it is included.
  async getTxResult(hash: string, options?: CallOptions): Promise<unknown> {
    return this.get(`/txs/${segment(hash, "transaction hash")}/result`, options);
  }

  // Uploads relayed by the gateway.
  private uploadOptions(options: UploadOptions = {}): ApiRequestOptions {
    const out: ApiRequestOptions = { timeoutMs: options.timeoutMs ?? API_TIMEOUTS.upload };
    if (options.signal) out.signal = options.signal;
    if (options.authHeaders) out.headers = { ...options.authHeaders };
    return out;
  }

  async uploadShardViaGateway(payload: unknown, minerAddress: string, options?: UploadOptions): Promise<unknown> {
    return this.post(`/upload${query([["miner", minerAddress]])}`, shardUploadBody(payload), this.uploadOptions(options));
  }

  async uploadShardChunkViaGateway(payload: unknown, minerAddress: string, offset: number, final: boolean, options?: UploadOptions): Promise<unknown> {
    const q =
      queryPairs([
        ["miner", minerAddress],
        ["offset", wholeNonNegative(offset)],
      ]) + (final ? "&final=1" : "");
    return this.post(`/upload?${q}`, shardUploadBody(payload), this.uploadOptions(options));
  }

  async signBatch(request: SignBatchRequest, options: CallOptions = {}): Promise<unknown> {
    for (const row of request.rows) {
      const nonce = row.auth.nonce;
      if (typeof nonce !== "number" || !Number.isSafeInteger(nonce) || nonce < 0) {
        return Promise.reject(new ApiError("sign-batch nonce must be a non-negative safe integer for the JSON wire", { code: "invalid_upload_auth" }));
      }
    }
    return this.post("/sign-batch", wireBody(request), { ...options, timeoutMs: options.timeoutMs ?? API_TIMEOUTS.default });
  }

  // Intents, manifests and the records around them.
  async getIntent(id: string, options?: CallOptions): Promise<unknown> {
    return this.get(`/intents/${hexId(id, "intent id")}`, options);
  }

  async getIntentShards(id: string, options?: CallOptions): Promise<ReturnType<typeof intentShards>> {
    return intentShards(await this.get(`/intents/${hexId(id, "intent id")}/shards`, options), id);
  }

  async getStuckDiagnosis(id: string, options?: CallOptions): Promise<ReturnType<typeof stuckDiagnosis>> {
    return stuckDiagnosis(await this.get(`/intents/${hexId(id, "intent id")}/stuck-diagnosis`, options), id);
  }

  async getManifest(id: string, options?: CallOptions): Promise<unknown> {
    return this.get(`/manifests/${hexId(id, "manifest id")}`, options);
  }

  async listKeyEnvelopes(filter: EnvelopeFilter = {}, options?: CallOptions): Promise<unknown> {
    const q = queryPairs([
      ["intent_id", filter.intentId],
      ["recipient", filter.recipient],
      ["recipient_type", filter.recipientType],
      ["share_id", filter.shareId],
      ["include_revoked", filter.includeRevoked ? "true" : undefined],
    ]);
    return this.get(`/key-envelopes?${q}`, options);
  }

  async listShares(filter: ShareFilter = {}, options?: CallOptions): Promise<unknown> {
    const q = queryPairs([
      ["intent_id", filter.intentId],
      ["owner", filter.owner],
      ["intent_owner", filter.intentOwner],
      ["recipient", filter.recipient],
      ["share_id", filter.shareId],
      ["include_revoked", filter.includeRevoked ? "true" : undefined],
    ]);
    return this.get(`/shares?${q}`, options);
  }

  async listAgentKeys(master: string, options?: CallOptions): Promise<unknown> {
    return this.get(`/agent-keys?${queryPairs([["master", master]])}`, options);
  }

  async getStorageQuote(request: unknown, options?: CallOptions): Promise<unknown> {
    return this.post("/storage/quote", wireBody(request), options);
  }

  async getBlocks(h: number | string, options?: CallOptions): Promise<unknown> {
    return this.get(`/blocks/${height(h)}`, options);
  }

  async getLatestBlock(options?: CallOptions): Promise<unknown> {
    return this.get("/blocks/latest", options);
  }

  async getProviders(shardHash?: string, shardCid?: string, intentId?: string, options?: CallOptions): Promise<unknown> {
    const q = queryPairs([
      ["shard_hash", shardHash],
      ["shard_cid", shardCid],
      ["intent_id", intentId],
    ]);
    return this.get(`/storage/providers?${q}`, options);
  }

  // Staking.
  async listValidators(options?: CallOptions): Promise<unknown> {
    return this.get("/validators", options);
  }

  async getDelegations(address: string, options?: CallOptions): Promise<unknown> {
    return this.get(`/validators/delegations?${queryPairs([["delegator", address]])}`, options);
  }

  async undelegateStake(request: unknown, options?: CallOptions): Promise<unknown> {
    return this.post("/validators/undelegate", wireBody(request), options);
  }

  // Collections.
  async getCollection(id: string, options?: CallOptions): Promise<unknown> {
    return this.get(`/collections/${segment(id, "collection id")}`, options);
  }

  async getCollectionRecords(id: string, filter: RecordFilter = {}, options?: CallOptions): Promise<unknown> {
    const q = query([
      ["kind", filter.kind],
      ["key", filter.key],
      ["parent", filter.parent_record],
      ["after", filter.after_unix],
      ["before", filter.before_unix],
      ["limit", filter.limit],
      ["reverse", filter.reverse ? "true" : undefined],
    ]);
    return this.get(`/collections/${segment(id, "collection id")}/records${q}`, options);
  }

  async listUserIntents(address: string, options?: CallOptions): Promise<unknown> {
    return this.get(`/user-intents${query([["user", address]])}`, options);
  }

  async listUploadSessions(address: string, options?: CallOptions): Promise<unknown> {
    return this.get(`/upload-sessions${query([["user", address]])}`, options);
  }

  async listUserCollections(address: string, options?: CallOptions): Promise<unknown> {
    return this.get(`/user-collections${query([["user", address]])}`, options);
  }

  async createCollection(request: Record<string, unknown>, options?: CallOptions): Promise<unknown> {
    return this.post("/collections", wireBody(withoutMetadata(request)), options);
  }

  async appendRecord(request: Record<string, unknown>, options?: CallOptions): Promise<unknown> {
    return this.post("/records", wireBody(withoutMetadata(request)), options);
  }

  async collectionFiles(id: string, options?: CallOptions): Promise<unknown> {
    return this.get(`/collection/${segment(id, "collection id")}/files`, options);
  }

  // Contracts.
  async listWasmContracts(options?: CallOptions): Promise<unknown[]> {
    return asList(asObject(await this.get("/wasm/contracts", options)).contracts);
  }

  async getWasmContract(address: string, options?: CallOptions): Promise<unknown> {
    return this.get(`/wasm/contracts/${segment(address, "contract address")}`, options);
  }

  async getWasmContractKv(address: string, options?: CallOptions): Promise<unknown> {
    return this.get(`/wasm/contracts/${segment(address, "contract address")}/kv`, options);
  }

  // Byte answers of the gateway.
  async downloadIntentBinary(id: string, signal?: AbortSignal | null): Promise<Uint8Array> {
    return (await downloadBinary(this.getDownloadBaseUrl(), `/download/${hexId(id, "intent id")}`, signal, this.fetchImpl)).bytes;
  }

  async getIntentText(id: string, signal?: AbortSignal | null): Promise<{ body: Uint8Array; encrypted: boolean }> {
    const answer = await downloadBinary(this.baseUrl, `/intents/${hexId(id, "intent id")}/text`, signal, this.fetchImpl);
    const flag = (answer.headers.get("X-Ostrel-Encrypted") ?? "").trim().toLowerCase();
    return { body: answer.bytes, encrypted: ENCRYPTED_FLAGS.has(flag) };
  }

  // Miners' own endpoints.
  async uploadShard(payload: unknown, endpoint: string, options?: UploadOptions): Promise<unknown> {
    return this.requestAt(endpoint, "/upload", { ...this.uploadOptions(options), method: "POST", body: shardUploadBody(payload) });
  }

  async uploadShardChunk(payload: unknown, endpoint: string, offset: number, final: boolean, options?: UploadOptions): Promise<unknown> {
    const path = `/upload?offset=${wholeNonNegative(offset)}${final ? "&final=1" : ""}`;
    return this.requestAt(endpoint, path, { ...this.uploadOptions(options), method: "POST", body: shardUploadBody(payload) });
  }

  async probeShardUpload(intentId: string, shardHash: string, endpoint: string, options?: CallOptions): Promise<{ received: number }> {
    const path = `/upload/resume${query([
      ["intent", intentId],
      ["hash", shardHash],
    ])}`;
    const answer = asObject(await this.requestAt(endpoint, path, this.uploadOptions(options)));
    const received = Number(answer.received);
    return { received: Number.isFinite(received) ? received : 0 };
  }

  async downloadShard(endpoint: string, shardHash: string, intentId: string, signal?: AbortSignal | null): Promise<Uint8Array> {
    const { base, path } = this.shardLocation(endpoint, shardHash, intentId);
    return (await downloadBinary(base, path, signal, this.fetchImpl)).bytes;
  }

  // Where downloadShard fetches the shard from.
  shardLocation(endpoint: string, shardHash: string, intentId: string): { base: string; path: string } {
    return { base: endpoint, path: `/shards/${segment(shardHash, "shard hash")}.bin${query([["intent", intentId]])}` };
  }

  async downloadBlock(base: string, block: string, signal?: AbortSignal | null): Promise<Uint8Array> {
    return (await downloadBinary(base, `/blocks/${segment(block, "block")}`, signal, this.fetchImpl)).bytes;
  }
}
