// What the two transfer benchmarks share: the node-mode fakenet with three real miners, a test
// file of pseudo-random bytes, one timed run of the upload engine with its phases, and the
// plan of a stored file (the manifest a gateway publishes) read from the node's intent view.
import { createHash } from "node:crypto";
import { open } from "node:fs/promises";
import { ChainApi } from "../../src/chain/chainApi";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { memorySessionStore } from "../../src/uploads/resumeRecords";
import { handOverSegment } from "../../src/uploads/segmentHandOver";
import type { SegmentReader } from "../../src/uploads/uploadPlan";
import { upload } from "../../src/uploads/uploadRun";
import type { UploadRunResult } from "../../src/uploads/uploadRunOptions";
import { type NodeNet, startNodeNet } from "../../src/testing/startNodeNet";

export const MIB = 1_048_576;
export const OWNER_KEY = "0x" + "3c".repeat(32);
export const OWNER = privateKeyAddress(OWNER_KEY);
const MINER_KEYS = ["0x" + "71".repeat(32), "0x" + "72".repeat(32), "0x" + "73".repeat(32)];
// The EVM chain id of zelk-testnet-v2's upload signatures.
const EVM_CHAIN_ID = 62026;

export function startTransferNet(blockInterval: string): Promise<NodeNet> {
  return startNodeNet({ accounts: { [OWNER]: "1000000000000000000000000" }, minerKeys: MINER_KEYS, blockInterval, deadlineMs: 60_000 });
}

// `size` pseudo-random bytes (xorshift32 from `seed`), four bytes per step.
export function fileBytes(size: number, seed: number): Uint8Array {
  const out = new Uint8Array(size);
  const words = new Uint32Array(out.buffer, 0, Math.floor(size / 4));
  let x = seed >>> 0 || 1;
  for (let i = 0; i < words.length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    words[i] = x >>> 0;
  }
  for (let i = words.length * 4; i < size; i++) out[i] = i & 0xff;
  return out;
}

// SHA-256 of the bytes, given whole or in order as parts.
export function sha256Hex(bytes: Uint8Array | readonly Uint8Array[]): string {
  const hash = createHash("sha256");
  for (const part of bytes instanceof Uint8Array ? [bytes] : bytes) hash.update(part);
  return hash.digest("hex");
}

export const mbps = (bytes: number, ms: number): number => bytes / 1e6 / (ms / 1000);
export const fmt = (x: number, digits = 1): string => x.toFixed(digits);

// One shard chunk request of the run, as the engine sent it.
export interface SentChunk {
  endpoint: string;
  offset: number;
  final: boolean;
  payload: unknown;
}

// Time spent with at least one shard request in flight, and what was sent.
export interface SendingTally {
  busyMs: number;
  // Time with n requests in flight, by n (from the first request to the last answer).
  inFlightMs: number[];
  // Request times of shards' first chunks (which carry the upload authorisation) and of the rest.
  firstChunkMs: number[];
  laterChunkMs: number[];
  requests: number;
  // When the first request started and the last one ended (performance.now(); 0 before any).
  firstStartMs: number;
  lastEndMs: number;
  transports: Set<string>;
  chunks: SentChunk[];
}

// Counts the shard requests of `api` (the engine sends shards over 512 KiB in chunks, smaller
// ones whole) and their transports, keeping each chunk's document when `keep` is set.
export function tallySending(api: ChainApi, keep: boolean): SendingTally {
  const tally: SendingTally = { busyMs: 0, inFlightMs: [], firstChunkMs: [], laterChunkMs: [], requests: 0, firstStartMs: 0, lastEndMs: 0, transports: new Set(), chunks: [] };
  let inFlight = 0;
  let since = 0;
  let changed = 0;
  const count = (delta: number): void => {
    const now = performance.now();
    if (tally.requests > 0) tally.inFlightMs[inFlight] = (tally.inFlightMs[inFlight] ?? 0) + now - changed;
    changed = now;
    inFlight += delta;
  };
  const around = async <T>(call: () => Promise<T>, first = false): Promise<T> => {
    if (inFlight === 0) since = performance.now();
    count(1);
    const start = performance.now();
    if (tally.requests++ === 0) tally.firstStartMs = start;
    try {
      return await call();
    } finally {
      (first ? tally.firstChunkMs : tally.laterChunkMs).push(performance.now() - start);
      count(-1);
      tally.lastEndMs = performance.now();
      if (inFlight === 0) tally.busyMs += tally.lastEndMs - since;
    }
  };
  // Straight to the miner, or through the gateway's relay (which the engine takes for a miner
  // whose endpoint is not public, as on loopback).
  const direct = api.uploadShardChunk.bind(api);
  api.uploadShardChunk = (payload, endpoint, offset, final, options) => {
    tally.transports.add("minerDirect");
    if (keep) tally.chunks.push({ endpoint, offset, final, payload });
    return around(() => direct(payload, endpoint, offset, final, options), offset === 0);
  };
  const relayed = api.uploadShardChunkViaGateway.bind(api);
  api.uploadShardChunkViaGateway = (payload, miner, offset, final, options) => {
    tally.transports.add("gatewayRelay");
    if (keep) tally.chunks.push({ endpoint: miner, offset, final, payload });
    return around(() => relayed(payload, miner, offset, final, options), offset === 0);
  };
  const whole = api.uploadShard.bind(api);
  api.uploadShard = (payload, endpoint, options) => {
    tally.transports.add("minerDirect");
    if (keep) tally.chunks.push({ endpoint, offset: 0, final: true, payload });
    return around(() => whole(payload, endpoint, options), true);
  };
  const wholeRelayed = api.uploadShardViaGateway.bind(api);
  api.uploadShardViaGateway = (payload, miner, options) => {
    tally.transports.add("gatewayRelay");
    if (keep) tally.chunks.push({ endpoint: miner, offset: 0, final: true, payload });
    return around(() => wholeRelayed(payload, miner, options), true);
  };
  return tally;
}

export interface TimedUpload {
  result: UploadRunResult;
  // When the run started (performance.now()) and how long it took.
  startMs: number;
  totalMs: number;
  // Milliseconds spent in each stage the run reported, in order.
  stages: Array<{ stage: string; ms: number }>;
  sending: SendingTally;
}

// A file on disk read segment by segment as the desktop reads a user's file: each segment into a
// buffer of its own, read off the page's thread (here by the runtime's file threads), handed to
// the encoder as it is.
export interface FileSource {
  path: string;
  size: number;
}

function fileSegmentReader(file: FileSource): SegmentReader {
  const read = async (index: number, segmentSize: number): Promise<Uint8Array> => {
    const start = index * segmentSize;
    const out = new Uint8Array(Math.max(0, Math.min(segmentSize, file.size - start)));
    const handle = await open(file.path, "r");
    try {
      let filled = 0;
      while (filled < out.length) {
        const { bytesRead } = await handle.read(out, filled, out.length - filled, start + filled);
        if (bytesRead === 0) throw new Error(`${file.path}: ends at ${start + filled}`);
        filled += bytesRead;
      }
    } finally {
      await handle.close();
    }
    return handOverSegment(out, () => read(index, segmentSize));
  };
  return read;
}

// One run of the upload engine over `data` (a public file, in memory or on disk) in `segmentMib`
// MiB segments, owner-signed, timed stage by stage.
export async function timedUpload(gateway: string, data: Uint8Array | FileSource, fileName: string, segmentMib: number, keepChunks: boolean): Promise<TimedUpload> {
  const api = new ChainApi(gateway);
  const sending = tallySending(api, keepChunks);
  const stages: Array<{ stage: string; ms: number }> = [];
  let current = "";
  let since = 0;
  const enter = (stage: string) => {
    const now = performance.now();
    if (stage === current) return;
    if (current !== "") stages.push({ stage: current, ms: now - since });
    current = stage;
    since = now;
  };
  const t0 = performance.now();
  const result = await upload(api, {
    master: OWNER,
    fileName,
    ...(data instanceof Uint8Array ? { data } : { readSegment: fileSegmentReader(data), fileSize: data.size }),
    dataShards: 4,
    parityShards: 2,
    durationSeconds: 86_400,
    owner: { privateKey: OWNER_KEY },
    uploadAuth: { privateKey: OWNER_KEY, evmChainId: EVM_CHAIN_ID },
    sessionStore: memorySessionStore(),
    segmentProfile: "manual",
    segmentSize: segmentMib * MIB,
    // The miners' loopback endpoints are taken as a user's public miners are: shards go
    // straight to them, as the intake reference's documents do, not through the node's relay.
    allowLocalEndpoints: true,
    finalizePollIntervalMs: 50,
    onProgressDetail: (s) => enter(s.stage),
  });
  const totalMs = performance.now() - t0;
  enter("");
  return { result, startMs: t0, totalMs, stages, sending };
}

type Row = Record<string, unknown>;

function rows(value: unknown): Row[] {
  return Array.isArray(value) ? value.filter((v): v is Row => v !== null && typeof v === "object") : [];
}

function text(row: Row, key: string): string {
  const v = row[key];
  return typeof v === "string" ? v : typeof v === "number" ? String(v) : "";
}

function num(row: Row, key: string): number {
  const v = Number(row[key]);
  return Number.isFinite(v) ? v : 0;
}

export interface StoredPlan {
  intentId: string;
  fileName: string;
  fileSize: number;
  segmentSize: number;
  fileRoot: string;
  segmentRoots: string[];
  dataShards: number;
  parityShards: number;
  // shardHashes[segment][shard] and the endpoint of the miner assigned to each.
  shardHashes: string[][];
  endpoints: string[][];
  // The manifest's plan in the gateway's snake_case form, as the shard engine reads it.
  manifestPlan: Row;
}

// The stored file's plan from the node's intent view, with each assigned miner's endpoint from
// the miners the benchmark started (the node's registry holds the same endpoints).
export async function storedPlan(net: NodeNet, intentId: string, fileName: string, dataShards: number, parityShards: number): Promise<StoredPlan> {
  const view = (await new ChainApi(net.gateway).getIntent(intentId)) as Row;
  if (text(view, "status") !== "finalized") throw new Error(`intent ${intentId} is ${text(view, "status") || "unknown"}, not finalized`);
  const endpointOf = new Map(net.miners.map((m) => [m.address.toLowerCase(), m.url]));
  const segments = rows(view.segments);
  const fileSize = num(view, "file_size");
  const segmentSize = num(view, "segment_size");
  const count = segments.length;
  if (count === 0 || fileSize <= 0 || segmentSize <= 0) throw new Error("intent view names no segments, file size or segment size");
  const n = dataShards + parityShards;
  const shardHashes = Array.from({ length: count }, () => new Array<string>(n).fill(""));
  const endpoints = Array.from({ length: count }, () => new Array<string>(n).fill(""));
  const assignments: Row[] = [];
  for (const a of rows(view.assignments)) {
    const segment = num(a, "segment_id");
    const shard = num(a, "shard_index");
    const endpoint = endpointOf.get(text(a, "miner_address_evm").toLowerCase()) ?? "";
    const hash = text(a, "shard_hash").replace(/^0x/i, "").toLowerCase();
    if (segment >= count || shard >= n || endpoint === "" || hash === "") throw new Error(`unusable assignment ${JSON.stringify(a)}`);
    shardHashes[segment]![shard] = hash;
    endpoints[segment]![shard] = endpoint;
    assignments.push({ segment_id: segment, shard_index: shard, shard_hash: hash, endpoint });
  }
  const segmentRoots = segments.map((s) => text(s, "segment_root").replace(/^0x/i, "").toLowerCase());
  const fileRoot = text(view, "file_root").replace(/^0x/i, "").toLowerCase();
  const manifestPlan: Row = {
    segments: segments.map((_, i) => ({ segment_id: i, shard_hashes: shardHashes[i], segment_root: segmentRoots[i] })),
    segment_roots: segmentRoots,
    file_root: fileRoot,
    assignments,
    receipts: [],
    erasure: { data_shards: dataShards, parity_shards: parityShards },
    file_size: fileSize,
    segment_size: segmentSize,
    file_name: fileName,
  };
  return { intentId, fileName, fileSize, segmentSize, fileRoot, segmentRoots, dataShards, parityShards, shardHashes, endpoints, manifestPlan };
}

export function shardUrl(endpoint: string, hash: string, intentId: string): string {
  return `${endpoint}/shards/${hash}.bin?intent=${encodeURIComponent(intentId)}`;
}

// What the run does in each stage it reports.
const STAGE_NOTES: Record<string, string> = {
  erasure: "planning: every segment encoded once for its shard hashes and roots, several at a time in the encoder's workers",
  creating_intent: "the intent transaction and the wait until the node holds the intent",
  uploading: "each segment encoded again (shards and their chunks' base64, the next one while one is sent) and its six shards sent, each receipt checked as it comes in",
  committing: "the miners' co-signatures of a batch (at most 32 rows) and the commit transaction's broadcast",
  finalizing: "the finalise transaction and the wait until the node reads finalized",
};

export function printStages(t: TimedUpload): void {
  for (const { stage, ms } of t.stages) {
    const note = STAGE_NOTES[stage];
    console.log(`    ${stage.padEnd(16)} ${fmt(ms / 1000, 2).padStart(7)} s${note ? `   ${note}` : ""}`);
  }
}
