import { shardHashAsync } from "./merkle";
import { type ShardHashReply, type ShardHashRequest, isByteArray, isPlainBuffer } from "./shardHashProtocol";

// Shard hashes of fetched shards, computed by a few workers side by side, so that hashing a
// download's shards (a platform digest per 4096-byte leaf) neither holds up the page's thread
// nor fills it with a promise per leaf. Each shard's bytes are moved to a worker and back;
// the caller goes on with the returned array. Without a worker facility, or once a worker cannot
// be started, shards are hashed on the page's thread with the platform's SHA-256.

export const MAX_HASH_WORKERS = 4;

interface Lane {
  worker: Worker;
  busy: number;
}

interface Waiting {
  lane: Lane;
  resolve(answer: { hash: string; data: Uint8Array }): void;
  reject(error: Error): void;
}

let lanes: Lane[] = [];
let unavailable = false;
let nextId = 0;
const pending = new Map<number, Waiting>();

// One worker fewer than the cores the platform reports, from one to four.
export function hashWorkerCount(): number {
  const cores = Number((globalThis as { navigator?: { hardwareConcurrency?: unknown } }).navigator?.hardwareConcurrency);
  if (!Number.isFinite(cores) || cores < 1) return MAX_HASH_WORKERS;
  return Math.max(1, Math.min(MAX_HASH_WORKERS, Math.trunc(cores) - 1));
}

function onReply(event: MessageEvent<Partial<ShardHashReply>>): void {
  const reply = event.data ?? {};
  const id = typeof reply.id === "number" ? reply.id : -1;
  const waiting = pending.get(id);
  if (!waiting) return;
  pending.delete(id);
  waiting.lane.busy -= 1;
  if ("hash" in reply && typeof reply.hash === "string" && isByteArray(reply.data)) waiting.resolve({ hash: reply.hash, data: reply.data });
  else waiting.reject(new Error("error" in reply && reply.error !== undefined ? String(reply.error) : "shard hash worker returned an empty reply"));
}

// A worker that failed takes the shards it held with it: their hashes fail, and the caller
// counts those sources as failed.
function onWorkerError(lane: Lane): void {
  lanes = lanes.filter((l) => l !== lane);
  lane.worker.terminate();
  for (const [id, waiting] of pending) {
    if (waiting.lane !== lane) continue;
    pending.delete(id);
    waiting.reject(new Error("shard hash worker failed"));
  }
}

function startLane(): Lane | null {
  try {
    const worker = new Worker(new URL("./shardHashWorker.ts", import.meta.url), { type: "module", name: "shard-hash" });
    const lane: Lane = { worker, busy: 0 };
    worker.addEventListener("message", onReply as (event: MessageEvent) => void);
    worker.addEventListener("error", () => onWorkerError(lane));
    lanes.push(lane);
    return lane;
  } catch {
    unavailable = true;
    return null;
  }
}

// The least busy worker, a new one while fewer than `hashWorkerCount` run and all are busy.
function pickLane(): Lane | null {
  if (unavailable || typeof Worker === "undefined") return null;
  let best: Lane | null = null;
  for (const lane of lanes) if (best === null || lane.busy < best.busy) best = lane;
  if ((best === null || best.busy > 0) && lanes.length < hashWorkerCount()) return startLane() ?? best;
  return best;
}

// The bytes as an array that owns its whole buffer, which can be moved without copying.
function movable(data: Uint8Array): Uint8Array<ArrayBuffer> {
  const whole = isPlainBuffer(data.buffer) && data.byteOffset === 0 && data.byteLength === data.buffer.byteLength;
  return whole ? (data as Uint8Array<ArrayBuffer>) : data.slice();
}

export async function hashShardInWorkers(data: Uint8Array): Promise<{ hash: string; data: Uint8Array }> {
  const lane = data.length > 0 ? pickLane() : null;
  if (!lane) return { hash: await shardHashAsync(data), data };
  const bytes = movable(data);
  const id = ++nextId;
  lane.busy += 1;
  const answer = new Promise<{ hash: string; data: Uint8Array }>((resolve, reject) => pending.set(id, { lane, resolve, reject }));
  const message: ShardHashRequest = { id, data: bytes };
  try {
    lane.worker.postMessage(message, [bytes.buffer]);
  } catch {
    pending.delete(id);
    lane.busy -= 1;
    return { hash: await shardHashAsync(bytes), data: bytes };
  }
  return answer;
}

// Stops the workers and forgets the pool's state (tests, and a page that is torn down).
export function resetShardHashPool(): void {
  for (const lane of lanes) lane.worker.terminate();
  lanes = [];
  unavailable = false;
  nextId = 0;
  for (const waiting of pending.values()) waiting.reject(new Error("shard hash pool reset"));
  pending.clear();
}
