import { shardHashAsync } from "./merkle";
import type { ShardLocation } from "../downloads/codec";
import { type ShardHashRequest, isByteArray, ownsWholeBuffer } from "./shardHashProtocol";
import { type Lane, WorkerLanes } from "./workerLanes";

// Shard hashes of fetched shards, computed by a few workers side by side, so that hashing a
// download's shards (a platform digest per 4096-byte leaf) neither holds up the page's thread
// nor fills it with a promise per leaf. Each shard's bytes are moved to a worker and back;
// the caller goes on with the returned array. Without a worker facility, or once a worker cannot
// be started, shards are hashed on the page's thread with the platform's SHA-256.

// At most four: each worker's heap holds what its shards and segments left until a collection
// (a few times the bytes it handled), so with eight the page's process grew by hundreds of MiB
// at a transfer's start, for no speed: four hash, encode and fetch far faster than the network
// takes or gives the bytes.
export const MAX_HASH_WORKERS = 4;
// Where the platform does not say how many cores it has.
export const DEFAULT_HASH_WORKERS = 4;

// Bytes of shards a worker fetches or hashes before a fresh one takes over (WorkerLanes'
// retireAfterBytes). A fresh worker costs its start and its first shard's compiling (a few tens
// of ms of processor time each); counting shards instead retired workers of 1 MiB shards four
// times as often as those of 4 MiB ones, and a 256 MiB download started sixteen workers or more.
export const SHARD_BYTES_PER_WORKER = 256 * 1_048_576;

let unavailable = false;

// One worker fewer than the cores the platform reports, from one to four (each busy worker holds
// a segment or a shard at a time).
export function hashWorkerCount(): number {
  const cores = Number((globalThis as { navigator?: { hardwareConcurrency?: unknown } }).navigator?.hardwareConcurrency);
  if (!Number.isFinite(cores) || cores < 1) return DEFAULT_HASH_WORKERS;
  return Math.max(1, Math.min(MAX_HASH_WORKERS, Math.trunc(cores) - 1));
}

// A worker that failed takes the shards it held with it: their hashes fail, and the caller
// counts those sources as failed.
const lanes = new WorkerLanes<{ hash: string; data: Uint8Array }>({
  start: () => new Worker(new URL("./shardHashWorker.ts", import.meta.url), { type: "module", name: "shard-hash" }),
  size: hashWorkerCount,
  read: (reply) => {
    if (typeof reply.hash === "string" && isByteArray(reply.data)) return { hash: reply.hash, data: reply.data };
    throw new Error("error" in reply && reply.error !== undefined ? String(reply.error) : "shard hash worker returned an empty reply");
  },
  failedText: "shard hash worker failed",
  // A worker's heap keeps what its fetches and hashes left for long.
  retireAfterBytes: SHARD_BYTES_PER_WORKER,
  bytesOf: (answer) => answer.data.byteLength,
});

function pickLane(): Lane | null {
  if (unavailable || typeof Worker === "undefined") return null;
  try {
    return lanes.pick();
  } catch {
    unavailable = true;
    return null;
  }
}

// The bytes as an array that owns its whole buffer, which can be moved without copying.
function movable(data: Uint8Array): Uint8Array<ArrayBuffer> {
  return ownsWholeBuffer(data) ? data : data.slice();
}

export async function hashShardInWorkers(data: Uint8Array): Promise<{ hash: string; data: Uint8Array }> {
  const lane = data.length > 0 ? pickLane() : null;
  if (!lane) return { hash: await shardHashAsync(data), data };
  const bytes = movable(data);
  const message: Omit<ShardHashRequest, "id"> = { data: bytes };
  try {
    return await lanes.send(lane, message, [bytes.buffer]);
  } catch (error) {
    // Not posted: the bytes are still here.
    if (bytes.length > 0) return { hash: await shardHashAsync(bytes), data: bytes };
    throw error;
  }
}

// A shard fetched and hashed by a worker (see shardHashProtocol.ts), the page's thread only
// handed the bytes: null where there are no workers, so the caller fetches it itself. A failed
// or aborted fetch rejects with the worker's error text.
export function fetchShardInWorkers(where: ShardLocation, signal?: AbortSignal | null): Promise<{ hash: string; data: Uint8Array }> | null {
  const lane = pickLane();
  if (!lane) return null;
  const message: Omit<ShardHashRequest, "id"> = { fetch: { base: where.base, path: where.path } };
  try {
    return lanes.send(lane, message, [], signal);
  } catch {
    return null;
  }
}

// Stops the workers and forgets the pool's state (tests, and a page that is torn down).
export function resetShardHashPool(): void {
  lanes.reset("shard hash pool reset");
  unavailable = false;
}
