import { type SegmentEncodeRequest, type SegmentEncodeResult, handleEncodeRequestAsync } from "./segmentEncode";
import type { SegmentWorkerReply, SegmentWorkerRequest } from "./segmentWorkerProtocol";

import { hashWorkerCount } from "./shardHashPool";

// The page's side of segment encoding. A few workers (one fewer than the cores, one to four)
// serve every upload of the page: a request goes to a free worker, a new one is started only
// while every running worker is busy, so segments planned or sent one after another keep using
// one worker and segments asked for together are encoded in parallel. Workers live as long as
// the page and one that fails is replaced. Requests are told apart by id only, so replies may
// come back in any order relative to other callers'. Whenever no worker can serve (no worker
// facility, a failed start, a message that cannot be posted, a failed or empty reply) the
// segment is encoded on the page's own thread, with one console warning per page.

interface Lane {
  worker: Worker;
  busy: number;
}

interface Waiting {
  lane: Lane;
  resolve(result: SegmentEncodeResult): void;
  reject(error: Error): void;
}

export const WORKER_WARNING_PREFIX = "[segment-encode] Worker 不可用，回退到主线程编码：";

let lanes: Lane[] = [];
let nextId = 0;
let degraded = false;
const pending = new Map<number, Waiting>();

export function warnOnce(reason: string): void {
  if (degraded) return;
  degraded = true;
  console.warn(WORKER_WARNING_PREFIX + reason);
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function onReply(event: MessageEvent<Partial<SegmentWorkerReply>>): void {
  const reply = event.data ?? {};
  const id = typeof reply.id === "number" ? reply.id : -1;
  const waiting = pending.get(id);
  if (!waiting) return;
  pending.delete(id);
  waiting.lane.busy -= 1;
  if ("error" in reply && reply.error !== undefined) waiting.reject(new Error(String(reply.error)));
  else if ("result" in reply && reply.result) waiting.resolve(reply.result);
  else waiting.reject(new Error("segment worker returned an empty reply"));
}

function onWorkerError(failed: Lane): void {
  if (!lanes.includes(failed)) return;
  lanes = lanes.filter((l) => l !== failed);
  const waiting: Waiting[] = [];
  for (const [id, w] of pending) {
    if (w.lane !== failed) continue;
    pending.delete(id);
    waiting.push(w);
  }
  failed.worker.terminate();
  warnOnce("worker error");
  for (const w of waiting) w.reject(new Error("segment worker failed"));
}

function startLane(): Lane | null {
  try {
    const started = new Worker(new URL("./segmentWorker.ts", import.meta.url), { type: "module", name: "segment-encode" });
    const lane: Lane = { worker: started, busy: 0 };
    started.addEventListener("message", onReply as (event: MessageEvent) => void);
    started.addEventListener("error", () => onWorkerError(lane));
    lanes.push(lane);
    return lane;
  } catch (error) {
    warnOnce(messageOf(error));
    return null;
  }
}

function pickLane(): Lane | null {
  if (typeof Worker === "undefined") {
    warnOnce("Worker is not available");
    return null;
  }
  let best: Lane | null = null;
  for (const lane of lanes) if (best === null || lane.busy < best.busy) best = lane;
  if (best !== null && (best.busy === 0 || lanes.length >= hashWorkerCount())) return best;
  return startLane() ?? best;
}

// A worker for the next request: a free one, else a new one while fewer than the worker count
// run, else the least busy; none when no worker can be used.
export function getWorker(): Worker | null {
  return pickLane()?.worker ?? null;
}

// The page's own encoding: the worker's code, its shard hashes from the platform's SHA-256 where
// there is one (several times the script's own rate), the same bytes either way.
async function encodeOnPage(request: SegmentEncodeRequest): Promise<SegmentEncodeResult> {
  return (await handleEncodeRequestAsync(request)).result;
}

export async function encodeSegment(request: SegmentEncodeRequest): Promise<SegmentEncodeResult> {
  const lane = pickLane();
  if (!lane) return encodeOnPage(request);
  const live = lane.worker;
  const id = ++nextId;
  lane.busy += 1;
  const reply = new Promise<SegmentEncodeResult>((resolve, reject) => pending.set(id, { lane, resolve, reject }));
  // The worker gets its own copy of the segment (transferred, so it is copied once); the caller
  // keeps its bytes, and a view into a larger buffer does not drag that buffer along.
  const data = request.data.slice();
  const message: SegmentWorkerRequest = { id, data, dataShards: request.dataShards, parityShards: request.parityShards };
  if (request.withShards !== undefined) message.withShards = request.withShards;
  if (request.withHashes !== undefined) message.withHashes = request.withHashes;
  try {
    live.postMessage(message, [data.buffer]);
  } catch (error) {
    pending.delete(id);
    lane.busy -= 1;
    warnOnce(messageOf(error));
    return encodeOnPage(request);
  }
  try {
    return await reply;
  } catch {
    return encodeOnPage(request);
  }
}

// Stops the worker and forgets the page's encoder state (tests, and a page that is torn down).
export function resetSegmentEncoder(): void {
  for (const lane of lanes) lane.worker.terminate();
  lanes = [];
  nextId = 0;
  degraded = false;
  for (const w of pending.values()) w.reject(new Error("segment encoder reset"));
  pending.clear();
}
