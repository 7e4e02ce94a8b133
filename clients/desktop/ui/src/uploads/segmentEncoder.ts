import { type SegmentEncodeRequest, type SegmentEncodeResult, handleEncodeRequestAsync, usableShardBuffers } from "./segmentEncode";
import { takeHandedOver } from "./segmentHandOver";
import type { SegmentWorkerRequest } from "./segmentWorkerProtocol";
import { hashWorkerCount } from "./shardHashPool";
import { ownsWholeBuffer } from "./shardHashProtocol";
import { SEGMENT_SIZE_MIB } from "../lib/storageGeometry";
import { MIB } from "../format/sizes";
import { type Lane, WorkerLanes } from "./workerLanes";

// The page's side of segment encoding. A few workers (one fewer than the cores, one to four)
// serve every upload of the page: a request goes to a free worker, a new one is started only
// while every running worker is busy, so segments planned or sent one after another keep using
// one worker and segments asked for together are encoded in parallel. A worker stops once it
// was idle a few seconds or its answers carried its budget of bytes, and one that fails is
// replaced. Requests are told apart by id only, so replies may
// come back in any order relative to other callers'. Whenever no worker can serve (no worker
// facility, a failed start, a message that cannot be posted, a failed or empty reply) the
// segment is encoded on the page's own thread, with one console warning per page.

export const WORKER_WARNING_PREFIX = "[segment-encode] worker unavailable, encoding on the page's thread: ";

// Bytes a worker's answers carry (shards, their chunks' texts, segments handed back) before a
// fresh one takes over (WorkerLanes' retireAfterBytes): a budget that holds for segments of any
// size, where a count of four segments retired a worker of 4 MiB segments four times as often as
// one of 16 MiB ones, each fresh worker paying its start and its first segment's compiling.
export const SEGMENT_BYTES_PER_WORKER = 128 * MIB;

// The bytes an answer carries.
export function answerBytes(result: SegmentEncodeResult): number {
  let bytes = result.data?.byteLength ?? 0;
  for (const shard of result.shards) bytes += shard.byteLength;
  for (const text of result.chunkBase64 ?? []) bytes += text.byteLength;
  return bytes;
}

let degraded = false;

export function warnOnce(reason: string): void {
  if (degraded) return;
  degraded = true;
  console.warn(WORKER_WARNING_PREFIX + reason);
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

const lanes = new WorkerLanes<SegmentEncodeResult>({
  start: () => new Worker(new URL("./segmentWorker.ts", import.meta.url), { type: "module", name: "segment-encode" }),
  size: hashWorkerCount,
  read: (reply) => {
    if ("error" in reply && reply.error !== undefined) throw new Error(String(reply.error));
    if ("result" in reply && reply.result) return reply.result as SegmentEncodeResult;
    throw new Error("segment worker returned an empty reply");
  },
  failedText: "segment worker failed",
  onWorkerError: () => warnOnce("worker error"),
  // A worker's heap keeps what its segments left for long, until a collection it rarely runs.
  retireAfterBytes: SEGMENT_BYTES_PER_WORKER,
  bytesOf: answerBytes,
});

function pickLane(): Lane | null {
  if (typeof Worker === "undefined") {
    warnOnce("Worker is not available");
    return null;
  }
  try {
    return lanes.pick();
  } catch (error) {
    warnOnce(messageOf(error));
    return null;
  }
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

// The request's spare buffer when it can take the segment: a whole buffer of its own, not
// detached, long enough.
function spareFor(request: SegmentEncodeRequest): Uint8Array<ArrayBuffer> | undefined {
  const into = request.into;
  if (!into || !ownsWholeBuffer(into)) return undefined;
  return into.length >= request.data.length && into.length > 0 ? into : undefined;
}

export async function encodeSegment(request: SegmentEncodeRequest): Promise<SegmentEncodeResult> {
  const lane = pickLane();
  if (!lane) return encodeOnPage(request);
  // A segment its reader handed over moves to the worker as it is. Any other segment the worker
  // gets as its own copy (transferred, so it is copied once), in the caller's spare buffer when it
  // gave one; the caller keeps its bytes, and a view into a larger buffer does not drag that
  // buffer along.
  const reread = takeHandedOver(request.data);
  const into = reread ? undefined : spareFor(request);
  const data = reread ? request.data : into ? into.subarray(0, request.data.length) : request.data.slice();
  if (into) data.set(request.data);
  // The segment comes back with the answer, whichever way it went: the worker's heap, which it
  // rarely collects, then holds none of the segments it encoded. A caller that gave a spare
  // buffer gets it back, and so does one whose segment was handed over (a buffer of its reader's
  // that nothing else holds, which the caller may have the reader fill again); a copy made here
  // is left to the page's own collection.
  const message: Omit<SegmentWorkerRequest, "id"> = { data, dataShards: request.dataShards, parityShards: request.parityShards, returnData: true };
  if (request.withShards !== undefined) message.withShards = request.withShards;
  if (request.withHashes !== undefined) message.withHashes = request.withHashes;
  if (request.base64Chunks !== undefined) message.base64Chunks = request.base64Chunks;
  const shardsInto = usableShardBuffers(request, data);
  if (shardsInto) message.shardsInto = shardsInto;
  // The page's thread encodes when the worker cannot: the caller's bytes, or the handed-over
  // segment read again once the worker took it.
  const onPage = async () => {
    if (!reread || request.data.byteLength > 0) return encodeOnPage(request);
    const again = await reread();
    return encodeOnPage({ ...request, data: again });
  };
  let reply: Promise<SegmentEncodeResult>;
  try {
    reply = lanes.send(lane, message, [data.buffer, ...(shardsInto ?? []).flatMap((buffer) => (buffer ? [buffer.buffer] : []))]);
  } catch (error) {
    warnOnce(messageOf(error));
    return onPage();
  }
  let result: SegmentEncodeResult;
  try {
    result = await reply;
  } catch {
    return onPage();
  }
  if (into || reread || !result.data) return result;
  const { data: _dropped, ...rest } = result;
  return rest;
}

// Bytes of the small segment a new worker encodes to warm up: a few leaves per shard.
const WARM_SEGMENT_BYTES = 64 * 1024;

// Starts the workers a run of `segments` segments will use (one per segment, at most the worker
// count) before its first segment is read: each loads its script and compiles its WebAssembly on
// a small segment meanwhile, which a worker started by the first segment does while that
// segment waits. Nothing happens where workers cannot be had.
export function warmSegmentEncoder(dataShards: number, parityShards: number, segments: number): void {
  if (typeof Worker === "undefined" || degraded || !(segments >= 1)) return;
  try {
    lanes.warm(segments, () => ({ data: new Uint8Array(WARM_SEGMENT_BYTES), dataShards, parityShards, withShards: false }));
  } catch {
    // A worker that cannot be started is the first segment's to report.
  }
}

// The workers a file of `fileSize` bytes will use: one per segment of the smallest segment size,
// as many as planning may use.
export function warmSegmentEncoderForFile(dataShards: number, parityShards: number, fileSize: number): void {
  warmSegmentEncoder(dataShards, parityShards, Math.ceil(fileSize / (SEGMENT_SIZE_MIB[0] * MIB)));
}

// Stops the workers and forgets the page's encoder state (tests, and a page that is torn down).
export function resetSegmentEncoder(): void {
  lanes.reset("segment encoder reset");
  degraded = false;
}
