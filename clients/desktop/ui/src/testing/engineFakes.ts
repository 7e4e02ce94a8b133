// Fakes for the upload engine's tests: a scripted gateway and chain, miners that sign receipts
// and batch digests with their own keys the way the miner program does, a recording executor
// and a toy segment pipeline. Nothing here is used by the application.
import { sha256 } from "@noble/hashes/sha2";
import { ApiError } from "../chain/http/apiError";
import type { SignBatchRequest } from "../chain/chainApi";
import { keccak256, privateKeyAddress, signDigestWithKey } from "../chain/tx/keys";
import type { JsonMessage } from "../chain/tx/jsonMessages";
import { bytesToHexString } from "../encoding/hex";
import type { ConcurrencyRunner, SegmentPipeline, ShardSender, UploadAuthProvider, UploadGateway, UploadPlan, ProgressPatch, UploadTxOptions, UploadTxResult } from "../uploads/engineSeams";
import { intentShards } from "../chain/answers";
import { base64ToBytes } from "../encoding/base64";
import { RECIPIENT_TYPE_NUMERIC } from "../keys/envelopes";
import { sha256HexSync as sha256Hex, shardHash } from "../uploads/merkle";
import { MIB } from "../format/sizes";
import { SEGMENT_SIZE_MIB, SEGMENT_TAG_BYTES } from "../lib/storageGeometry";
import { personalMessageDigest, receiptBatchDigest, receiptPayload } from "../uploads/receiptCheck";
import { type IntentShardEntry, memorySessionStore } from "../uploads/resumeRecords";
import type { UploadRunOptions } from "../uploads/uploadRunOptions";
import type { ShardUploadDocument } from "../uploads/shardTypes";

export const CHAIN_ID = "zelk-testnet-v2";
export const OWNER_KEY = "0x" + "4c".repeat(32);
export const OWNER = privateKeyAddress(OWNER_KEY);

export interface FakeMiner {
  id: number;
  key: string;
  address: string;
  endpoint: string;
}

export function fakeMiner(id: number): FakeMiner {
  const key = "0x" + id.toString(16).padStart(2, "0").repeat(32);
  return { id, key, address: privateKeyAddress(key), endpoint: `https://miner${id}.example.net` };
}

export { sha256HexSync as sha256Hex } from "../uploads/merkle";

export function signHex(digest: Uint8Array, key: string): string {
  return "0x" + bytesToHexString(signDigestWithKey(digest, key));
}

// A receipt as the miner builds and signs it for one upload document.
export function minerReceipt(miner: FakeMiner, fields: Record<string, unknown>): Record<string, unknown> {
  const receipt: Record<string, unknown> = {
    version: 2,
    miner_address: miner.address,
    miner_public_key: "",
    expires_at_unix: 1_900_000_000,
    miner_endpoint: miner.endpoint,
    leaf_size: 4096,
    ...fields,
  };
  receipt.signature = signHex(personalMessageDigest(keccak256(receiptPayload(receipt))), miner.key);
  return receipt;
}

function notFound(what: string): ApiError {
  return new ApiError(`${what} not found`, { status: 404, kind: "http" });
}

// The receipt a miner signs for the shard an upload document names.
export function docReceipt(miner: FakeMiner, doc: ShardUploadDocument): Record<string, unknown> {
  return minerReceipt(miner, {
    user: doc.user,
    intent_id: doc.intentId,
    file_root: doc.fileRoot,
    segment_id: doc.segmentId,
    segment_root: doc.segmentRoot,
    shard_index: doc.shardIndex,
    shard_id: doc.shardId,
    shard_hash: doc.shardHash,
    shard_size: doc.shardSize,
    sector_commitment: doc.shardHash,
  });
}

// The gateway and chain the phases talk to, with every call recorded.
export class FakeGateway implements UploadGateway {
  calls: string[] = [];
  intents: Record<string, unknown>[] = [];
  views = new Map<string, unknown>();
  knownTxs = new Set<string>();
  miners: FakeMiner[] = [];
  routingEligible = false;
  signBatchRequests: SignBatchRequest[] = [];
  // Replaces the co-signing miner's answer when set.
  signBatchAnswer?: (request: SignBatchRequest, honest: Record<string, unknown>) => unknown;
  getIntentImpl?: (id: string) => Promise<unknown>;

  getBaseUrl(): string {
    return "https://gateway.example.net";
  }

  async getChainId(): Promise<string> {
    this.calls.push("getChainId");
    return CHAIN_ID;
  }

  async getIntent(id: string): Promise<unknown> {
    this.calls.push(`getIntent ${id}`);
    if (this.getIntentImpl) return this.getIntentImpl(id);
    const view = this.views.get(id);
    if (view === undefined) throw notFound("intent");
    return view;
  }

  async getTx(hash: string): Promise<unknown> {
    this.calls.push(`getTx ${hash}`);
    if (!this.knownTxs.has(hash)) throw notFound("tx");
    return { txhash: hash, code: 0 };
  }

  // The block results of transactions: `txResultImpl` answers when set, else every
  // transaction was included with code 0.
  txResultImpl?: (hash: string) => Promise<unknown>;

  async getTxResult(hash: string): Promise<unknown> {
    this.calls.push(`getTxResult ${hash}`);
    if (this.txResultImpl) return this.txResultImpl(hash);
    return { code: 0, log: "" };
  }

  async listUserIntents(address: string): Promise<unknown> {
    this.calls.push(`listUserIntents ${address}`);
    return { intents: this.intents };
  }

  async getMiners(): Promise<unknown[]> {
    this.calls.push("getMiners");
    return this.miners.map((m) => ({
      miner_id: m.id,
      miner_address: m.address,
      status: "active",
      endpoint: m.endpoint,
      ...(this.routingEligible ? { routing_eligible: true } : {}),
    }));
  }

  async getActiveMiners(): Promise<{ endpoint: string; address: string }[]> {
    this.calls.push("getActiveMiners");
    return this.miners.map((m) => ({ endpoint: m.endpoint, address: m.address }));
  }

  async signBatch(request: SignBatchRequest): Promise<unknown> {
    this.signBatchRequests.push(request);
    const miner = this.miners.find((m) => m.id === request.minerId);
    if (!miner) throw new ApiError("unknown miner", { status: 403 });
    const rows = request.rows.map((r) => ({ segmentIndex: r.segmentIndex, shardIndex: r.shardIndex, shardHash: r.shardHash }));
    const digest = receiptBatchDigest(CHAIN_ID, miner.id, rows, request.intentId);
    const honest = { miner_id: miner.id, batch_hash: "0x" + bytesToHexString(digest), signature: signHex(personalMessageDigest(digest), miner.key) };
    return this.signBatchAnswer ? this.signBatchAnswer(request, honest) : honest;
  }
}

export interface ExecCall {
  messages: JsonMessage[];
  options: UploadTxOptions;
}

// A recording executor; `script` decides each call's outcome (default: success).
export class FakeExecutor {
  calls: ExecCall[] = [];
  script?: (call: ExecCall, n: number) => Promise<UploadTxResult>;

  readonly exec = async (messages: JsonMessage[], options: UploadTxOptions): Promise<UploadTxResult> => {
    const call = { messages, options };
    this.calls.push(call);
    const n = this.calls.length;
    if (this.script) return this.script(call, n);
    return { txhash: `TX${n}`, code: 0, height: n };
  };

  typeUrls(): string[] {
    return this.calls.flatMap((c) => c.messages.map((m) => m.type_url));
  }
}

export class RecordingProgress {
  patches: ProgressPatch[] = [];
  update(patch: ProgressPatch): void {
    this.patches.push(patch);
  }
  stages(): string[] {
    return this.patches.map((p) => p.stage ?? "");
  }
}

// All tasks at once, results in item order.
export const runAll: ConcurrencyRunner = async (items, _limit, task) => Promise.allSettled(items.map((item, i) => task(item, i)));

// Segments of `segmentBytes` plaintext bytes; a stored segment is cut into 4 data shards and
// two parity shards (XOR of the data shards, and its reverse).
export function toyPipeline(data: Uint8Array, segmentBytes: number): SegmentPipeline {
  return {
    readSegment: async (i) => data.slice(i * segmentBytes, Math.min(data.length, (i + 1) * segmentBytes)),
    encryptSegment: async (plain) => plain,
    segmentChainNext: async (stored) => sha256(stored),
    encodeShards: async (stored) => toyShards(stored),
  };
}

export function toyShards(stored: Uint8Array): Uint8Array[] {
  const size = Math.ceil(stored.length / 4);
  const data = [0, 1, 2, 3].map((k) => {
    const s = new Uint8Array(size);
    s.set(stored.subarray(k * size, Math.min(stored.length, (k + 1) * size)));
    return s;
  });
  const parity = new Uint8Array(size);
  for (const d of data) for (let j = 0; j < size; j++) parity[j]! ^= d[j]!;
  return [...data, parity, parity.slice().reverse()];
}

// The plan of `data` under the toy pipeline.
export function toyPlan(data: Uint8Array, segmentBytes: number): UploadPlan {
  const count = Math.max(1, Math.ceil(data.length / segmentBytes));
  const shardHashes: string[][] = [];
  const segmentRoots: string[] = [];
  for (let i = 0; i < count; i++) {
    const shards = toyShards(data.slice(i * segmentBytes, Math.min(data.length, (i + 1) * segmentBytes)));
    shardHashes.push(shards.map(sha256Hex));
    segmentRoots.push(sha256Hex(new TextEncoder().encode(`segment ${i}`)));
  }
  return {
    plainSegments: count,
    segmentSize: segmentBytes,
    cipherLength: data.length,
    keyHash: "",
    planHash: "",
    fileRoot: sha256Hex(data),
    segmentRoots,
    shardHashes,
  };
}

// A sender that delivers every shard to its assigned miner, who answers with its receipt;
// `tamper` may change or replace the receipt of a slot.
export function minerSender(gateway: FakeGateway, tamper?: (receipt: Record<string, unknown>, segment: number, shard: number) => Record<string, unknown>): ShardSender & { sent: string[] } {
  const sent: string[] = [];
  const sender = async (doc: Parameters<ShardSender>[0], assignment: Parameters<ShardSender>[1]) => {
    sent.push(`${doc.segmentId}:${doc.shardIndex}`);
    const miner = gateway.miners.find((m) => m.address.toLowerCase() === assignment.minerAddress.toLowerCase());
    if (!miner) throw new ApiError("miner unreachable", { kind: "network" });
    let receipt = docReceipt(miner, doc);
    if (tamper) receipt = tamper(receipt, doc.segmentId, doc.shardIndex);
    return { receipt, endpoint: assignment.endpoint, attempts: 1, shardSize: doc.shardSize, transport: "minerDirect" as const };
  };
  return Object.assign(sender, { sent });
}

// An authorisation provider that signs nothing real: the fake gateway does not check it.
export const fakeAuth = (): UploadAuthProvider => ({
  authorize: async (_intent, _hash, _size, _miner) => ({ signature: "0x" + "ab".repeat(65), nonce: 7, expiry: 1_900_000_000 }),
});

// Assignments of every slot of `segments` segments, cycling through the miners.
export function assignmentView(intentId: string, segments: number, miners: FakeMiner[], withIds = true): Record<string, unknown> {
  const assignments = [];
  let n = 0;
  for (let segment = 0; segment < segments; segment++) {
    for (let shard = 0; shard < 6; shard++, n++) {
      const m = miners[n % miners.length]!;
      assignments.push({ segment_id: segment, shard_index: shard, endpoint: m.endpoint + "/", miner_address: m.address, ...(withIds ? { miner_id: m.id } : {}) });
    }
  }
  return { intent_id: intentId, status: "pending", assignments };
}

function hexOfBase64(text: unknown): string {
  return typeof text === "string" && text !== "" ? bytesToHexString(base64ToBytes(text)) : "";
}

// The stored segment size the chain records for an intent whose first segment has `first`
// stored bytes: the smallest allowed plaintext size that holds it, with the tag when private.
function nominalSegmentSize(first: number, encrypted: boolean): number {
  const tag = encrypted ? SEGMENT_TAG_BYTES : 0;
  const plain = SEGMENT_SIZE_MIB.map((m) => m * MIB).find((size) => size >= first - tag) ?? 0;
  return plain + tag;
}

// The whole network edge of an upload run: the gateway, a chain that lands what the run's
// executor sends (intents with their assignments, key envelopes, batch commits into the intent's
// shard list, finalisation), and miners at their endpoints that check every shard against its
// hash before they sign its receipt. `down` makes a miner refuse a shard.
export class FakeUploadNetwork extends FakeGateway {
  readonly executor = new FakeExecutor();
  shardLists = new Map<string, Record<string, unknown>[]>();
  envelopes: Record<string, unknown>[] = [];
  // Shards the miners accepted and refused, as "segment:shard", in order.
  accepted: string[] = [];
  refused: string[] = [];
  // The bytes each miner holds, by "intent:segment:shard".
  stored = new Map<string, Uint8Array>();
  down: (miner: FakeMiner, doc: ShardUploadDocument) => boolean = () => false;
  // How often a miner was asked what it holds of a staged shard.
  probes = 0;
  private staged = new Map<string, Uint8Array>();
  private landed = 0;

  constructor(miners: FakeMiner[]) {
    super();
    this.miners = miners;
    this.executor.script = (call, n) => this.land(call, n);
  }

  getFetchImpl(): undefined {
    return undefined;
  }

  async getFeeMarket(): Promise<unknown> {
    return {};
  }

  async getStorageQuote(): Promise<unknown> {
    return { required_fee: "5000" };
  }

  async listKeyEnvelopes(filter: { intentId?: string }): Promise<unknown> {
    return { envelopes: this.envelopes.filter((e) => !filter.intentId || e.intent_id === filter.intentId) };
  }

  async getIntentShards(id: string): Promise<{ shards: IntentShardEntry[] }> {
    this.calls.push(`getIntentShards ${id}`);
    return intentShards({ shards: this.shardLists.get(id) ?? [] }, id);
  }

  private minerAt(endpoint: string): FakeMiner {
    const miner = this.miners.find((m) => m.endpoint === endpoint.replace(/\/+$/, ""));
    if (!miner) throw new ApiError("no miner at " + endpoint, { kind: "network" });
    return miner;
  }

  private refuseIfDown(miner: FakeMiner, doc: ShardUploadDocument): void {
    if (!this.down(miner, doc)) return;
    this.refused.push(`${doc.segmentId}:${doc.shardIndex}`);
    throw new ApiError(`miner ${miner.id} unreachable`, { kind: "network" });
  }

  // What the miner does with a complete shard: check it, keep it, sign the receipt.
  private accept(miner: FakeMiner, doc: ShardUploadDocument, bytes: Uint8Array): Record<string, unknown> {
    if (bytes.length !== doc.shardSize || shardHash(bytes) !== doc.shardHash) throw new ApiError("shard hash mismatch", { status: 400 });
    this.accepted.push(`${doc.segmentId}:${doc.shardIndex}`);
    this.stored.set(`${doc.intentId}:${doc.segmentId}:${doc.shardIndex}`, bytes);
    return docReceipt(miner, doc);
  }

  async uploadShard(payload: unknown, endpoint: string): Promise<unknown> {
    const doc = payload as ShardUploadDocument;
    const miner = this.minerAt(endpoint);
    this.refuseIfDown(miner, doc);
    return this.accept(miner, doc, base64ToBytes(doc.dataBase64));
  }

  async uploadShardChunk(payload: unknown, endpoint: string, offset: number, final: boolean): Promise<unknown> {
    const doc = payload as ShardUploadDocument;
    const miner = this.minerAt(endpoint);
    this.refuseIfDown(miner, doc);
    const key = `${miner.id}:${doc.intentId}:${doc.shardHash}`;
    const held = this.staged.get(key) ?? new Uint8Array(0);
    if (offset !== held.length) throw new ApiError("offset mismatch", { status: 409 });
    const chunk = base64ToBytes(doc.dataBase64);
    const next = new Uint8Array(held.length + chunk.length);
    next.set(held);
    next.set(chunk, held.length);
    this.staged.set(key, next);
    if (!final) return { received: next.length };
    this.staged.delete(key);
    return this.accept(miner, doc, next);
  }

  async probeShardUpload(intentId: string, hash: string, endpoint: string): Promise<{ received: number }> {
    this.probes++;
    const miner = this.minerAt(endpoint);
    return { received: this.staged.get(`${miner.id}:${intentId}:${hash}`)?.length ?? 0 };
  }

  async uploadShardViaGateway(): Promise<unknown> {
    throw new Error("every fake miner has a public endpoint");
  }

  async uploadShardChunkViaGateway(): Promise<unknown> {
    throw new Error("every fake miner has a public endpoint");
  }

  // The chain: runs the before-broadcast hook as the upload queue's executor does, then lands
  // the message.
  private async land(call: ExecCall, n: number): Promise<UploadTxResult> {
    const txhash = `TX${n}`;
    await call.options.beforeBroadcast?.();
    call.options.onSignedTx?.(txhash);
    const message = call.messages[0]!;
    const v = JSON.parse(message.value) as Record<string, unknown>;
    const intentId = hexOfBase64(v.intent_id);
    if (message.type_url === "/zelk.storage.MsgCreateIntent") {
      const id = sha256Hex(new TextEncoder().encode(`intent ${++this.landed}`));
      const segments = v.segments as { size: number }[];
      const fileRoot = hexOfBase64(v.file_root);
      this.intents.push({ intent_id: id, file_root: fileRoot, created_at_unix: 1_800_000_000 + this.landed });
      const view: Record<string, unknown> = {
        ...assignmentView(id, segments.length, this.miners),
        file_root: fileRoot,
        file_size: v.file_size,
        segment_size: nominalSegmentSize(segments[0]!.size, v.encryption !== undefined),
        segments,
        locked_fee_wei: v.locked_fee,
      };
      const encryption = v.encryption as Record<string, unknown> | undefined;
      if (encryption) view.encryption = { key_hash: hexOfBase64(encryption.key_hash), nonce_base64: encryption.content_hash };
      this.views.set(id, view);
    } else if (message.type_url === "/zelk.storage.MsgBatchCommit") {
      const list = this.shardLists.get(intentId) ?? [];
      for (const r of v.receipts as { miner_id: number; segment_index: number; shard_index: number }[]) {
        const miner = this.miners.find((m) => m.id === r.miner_id)!;
        list.push({ segment_id: r.segment_index, shard_index: r.shard_index, committed: true, miner_address: miner.address });
      }
      this.shardLists.set(intentId, list);
    } else if (message.type_url === "/zelk.storage.MsgFinalizeDeal") {
      this.views.set(intentId, { ...(this.views.get(intentId) as object), status: "finalized", deal_id: 900 + n });
    } else {
      // Listed as the gateway lists envelopes: addresses and hashes in hex, the recipient type
      // by name.
      const type = Object.entries(RECIPIENT_TYPE_NUMERIC).find(([, n]) => n === v.recipient_type)?.[0] ?? "";
      this.envelopes.push({
        ...v,
        intent_id: intentId,
        recipient: "0x" + hexOfBase64(v.recipient),
        recipient_type: type,
        data_key_hash: hexOfBase64(v.data_key_hash),
      });
    }
    return { txhash, code: 0, height: n };
  }
}

// The options of a quick run over `net`, the file's source and anything else in `extra`: the
// owner's signing key, one day's storage, no retries, a store of its own.
export function quickRunOptions(net: FakeUploadNetwork, extra: Partial<UploadRunOptions>): UploadRunOptions {
  return {
    master: OWNER,
    fileName: "notes.bin",
    dataShards: 4,
    parityShards: 2,
    durationSeconds: 86_400,
    execTx: net.executor.exec,
    uploadAuth: { privateKey: OWNER_KEY, evmChainId: 4242 },
    sessionStore: memorySessionStore(),
    shardRetries: 0,
    retryBaseDelayMs: 1,
    finalizePollIntervalMs: 1,
    ...extra,
  };
}
