import { type SegmentEncodeRequest, type SegmentEncodeResult, handleEncodeRequestAsync } from "./segmentEncode";
import type { SegmentWorkerReply, SegmentWorkerRequest } from "./segmentWorkerProtocol";

// The page's side of segment encoding. One worker serves every upload of the page: it starts on
// the first request, lives as long as the page and is replaced after it fails. Requests are told
// apart by id only, so replies may come back in any order relative to other callers'. Whenever
// the worker cannot serve (no worker facility, a failed start, a message that cannot be posted,
// a failed or empty reply) the segment is encoded on the page's own thread, with one console
// warning per page.

interface Waiting {
  resolve(result: SegmentEncodeResult): void;
  reject(error: Error): void;
}

export const WORKER_WARNING_PREFIX = "[segment-encode] Worker 不可用，回退到主线程编码：";

let worker: Worker | null = null;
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
  if ("error" in reply && reply.error !== undefined) waiting.reject(new Error(String(reply.error)));
  else if ("result" in reply && reply.result) waiting.resolve(reply.result);
  else waiting.reject(new Error("segment worker returned an empty reply"));
}

function onWorkerError(failed: Worker): void {
  if (worker !== failed) return;
  const waiting = [...pending.values()];
  pending.clear();
  failed.terminate();
  worker = null;
  warnOnce("worker error");
  for (const w of waiting) w.reject(new Error("segment worker failed"));
}

export function getWorker(): Worker | null {
  if (typeof Worker === "undefined") {
    warnOnce("Worker is not available");
    return null;
  }
  if (worker) return worker;
  try {
    const started = new Worker(new URL("./segmentWorker.ts", import.meta.url), { type: "module", name: "segment-encode" });
    started.addEventListener("message", onReply as (event: MessageEvent) => void);
    started.addEventListener("error", () => onWorkerError(started));
    worker = started;
    return started;
  } catch (error) {
    warnOnce(messageOf(error));
    return null;
  }
}

// The page's own encoding: the worker's code, its shard hashes from the platform's SHA-256 where
// there is one (several times the script's own rate), the same bytes either way.
async function encodeOnPage(request: SegmentEncodeRequest): Promise<SegmentEncodeResult> {
  return (await handleEncodeRequestAsync(request)).result;
}

export async function encodeSegment(request: SegmentEncodeRequest): Promise<SegmentEncodeResult> {
  const live = getWorker();
  if (!live) return encodeOnPage(request);
  const id = ++nextId;
  const reply = new Promise<SegmentEncodeResult>((resolve, reject) => pending.set(id, { resolve, reject }));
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
  worker?.terminate();
  worker = null;
  nextId = 0;
  degraded = false;
  for (const w of pending.values()) w.reject(new Error("segment encoder reset"));
  pending.clear();
}
