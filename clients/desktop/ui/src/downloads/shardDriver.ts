// The page's side of a desktop shard download: segment after segment fetched (and for a private
// file decrypted) here, checked for its length and handed to the native shard session, which
// writes it to disk; a later run resumes after the segments the session already holds.
import type { DownloadsBridge } from "../bridge/bridge";
import { segmentLengthFor } from "./segmentGeometry";
import { fetchAhead } from "./segmentsAhead";
import { abortError } from "../lib/async";
import { releaseBuffers } from "../lib/releaseBuffers";

export const PAUSE_POLL_MS = 50;

export interface ShardDownloadRequest {
  intentId: string;
  fileName: string;
  fileSize: number;
  fileRoot: string;
  segmentSize: number;
  totalSegments: number;
  segmentRoots: string[];
  visibility: "public" | "private";
}

export interface ShardWriteProgress {
  completedSegments: number;
  totalSegments: number;
  bytesDone: number;
  percent: number;
}

export interface ShardProgress extends ShardWriteProgress {
  totalBytes: number;
}

// A segment's bytes in order, in one or more parts (a public segment's data shards, without a
// copy of the segment made from them); or those parts with the arrays that are the download's
// alone (`OwnedSegment`).
export type SegmentBytes = Uint8Array | readonly Uint8Array[] | OwnedSegment;

// A segment whose arrays in `owned` (its parts and whatever they were made from) nothing else
// holds: their buffers are released as soon as the segment is written, or dropped, instead of
// waiting as garbage for the page's collector (which during a fast download runs far too late:
// the page's process grew by most of the file).
export interface OwnedSegment {
  parts: readonly Uint8Array[];
  owned: readonly (Uint8Array | null)[];
}

function isOwnedSegment(bytes: SegmentBytes): bytes is OwnedSegment {
  return !(bytes instanceof Uint8Array) && !Array.isArray(bytes);
}

export function segmentPartsOf(bytes: SegmentBytes): readonly Uint8Array[] {
  if (bytes instanceof Uint8Array) return [bytes];
  return isOwnedSegment(bytes) ? bytes.parts : (bytes as readonly Uint8Array[]);
}

// Frees what an owned segment holds; any other segment is left to its holders.
export function releaseSegment(bytes: SegmentBytes): void {
  if (isOwnedSegment(bytes)) releaseBuffers(bytes.owned);
}

export interface ShardSession {
  start(request: ShardDownloadRequest): Promise<{ completedSegments: number[] }>;
  writeSegment(intentId: string, index: number, parts: readonly Uint8Array[]): Promise<ShardWriteProgress>;
  finish(intentId: string): Promise<{ path: string }>;
  cancel(intentId: string): Promise<unknown>;
}

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
}

function count(value: unknown): number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value : 0;
}

// The session over the desktop bridge's shard commands (the caller hands over the bridge's
// downloads), reading their answers defensively.
export function desktopShardSession(downloads: DownloadsBridge): ShardSession {
  return {
    start: async (request) => {
      const answer = record(await downloads.shardStart(request));
      const list = Array.isArray(answer.completedSegments) ? answer.completedSegments : [];
      return { completedSegments: list.filter((i): i is number => typeof i === "number" && Number.isSafeInteger(i) && i >= 0) };
    },
    writeSegment: async (intentId, index, parts) => {
      const answer = record(await downloads.shardWrite(intentId, index, parts));
      return {
        completedSegments: count(answer.completedSegments),
        totalSegments: count(answer.totalSegments),
        bytesDone: count(answer.bytesDone),
        percent: count(answer.percent),
      };
    },
    finish: async (intentId) => {
      const path = record(await downloads.shardFinish(intentId)).path;
      return { path: typeof path === "string" ? path : "" };
    },
    cancel: (intentId) => downloads.shardCancel(intentId),
  };
}

export function aborted(): Error {
  return abortError("shard download aborted");
}

export async function waitUntilRunnable(isPaused: () => boolean, signal?: AbortSignal | null): Promise<void> {
  while (isPaused()) {
    if (signal?.aborted) throw aborted();
    await new Promise((resolve) => setTimeout(resolve, PAUSE_POLL_MS));
  }
  if (signal?.aborted) throw aborted();
}

export function shardProgressOf(request: Pick<ShardDownloadRequest, "fileSize" | "segmentSize" | "totalSegments">, done: Iterable<number>): ShardProgress {
  const unique = new Set(done);
  let bytesDone = 0;
  for (const i of unique) bytesDone += segmentLengthFor(request.fileSize, request.segmentSize, i);
  const percent = request.fileSize === 0 ? 100 : Math.min(100, Math.floor((bytesDone / request.fileSize) * 100));
  return { completedSegments: unique.size, totalSegments: request.totalSegments, bytesDone, totalBytes: request.fileSize, percent };
}

export interface RunShardDownloadArgs {
  session: ShardSession;
  request: ShardDownloadRequest;
  // `signal` aborts a segment fetched ahead whose download stopped.
  fetchSegment: (index: number, signal?: AbortSignal) => Promise<SegmentBytes>;
  onProgress?: (progress: ShardProgress) => void;
  isPaused?: () => boolean;
  signal?: AbortSignal | null;
  // How many segments after the one being fetched are fetched at the same time (0, the default:
  // one at a time; a source whose segments depend on the one before, as a private file's chain
  // does, keeps 0). Segments are still written in order, and none is fetched while paused.
  ahead?: number;
}

// On any failure the session stays as it is on disk, so a later run resumes; it is never
// cancelled here.
export async function runShardDownload(args: RunShardDownloadArgs): Promise<{ path: string }> {
  const { session, request, signal } = args;
  const isPaused = args.isPaused ?? (() => false);
  const started = await session.start({
    intentId: request.intentId,
    fileName: request.fileName,
    fileSize: request.fileSize,
    fileRoot: request.fileRoot,
    segmentSize: request.segmentSize,
    totalSegments: request.totalSegments,
    segmentRoots: request.segmentRoots,
    visibility: request.visibility,
  });
  const done = new Set(started.completedSegments);
  args.onProgress?.(shardProgressOf(request, done));
  const order: number[] = [];
  for (let index = 0; index < request.totalSegments; index += 1) if (!done.has(index)) order.push(index);
  const ahead = fetchAhead(order, args.ahead ?? 0, (index, fetchSignal) => args.fetchSegment(index, fetchSignal), releaseSegment);
  try {
    for (const index of order) {
      await waitUntilRunnable(isPaused, signal);
      if (signal?.aborted) throw aborted();
      const segment = await ahead.take(index);
      let written: ShardWriteProgress;
      try {
        if (signal?.aborted) throw aborted();
        const parts = segmentPartsOf(segment);
        const expected = segmentLengthFor(request.fileSize, request.segmentSize, index);
        const length = parts.reduce((sum, part) => sum + part.length, 0);
        if (length !== expected) throw new Error(`segment ${index} decoded to ${length} bytes, expected ${expected}`);
        written = await session.writeSegment(request.intentId, index, parts);
      } finally {
        // The session has the bytes (or the segment is given up): nothing reads them any more.
        releaseSegment(segment);
      }
      done.add(index);
      args.onProgress?.({
        completedSegments: written.completedSegments,
        totalSegments: written.totalSegments,
        bytesDone: written.bytesDone,
        totalBytes: request.fileSize,
        percent: written.percent,
      });
    }
  } finally {
    ahead.stop();
  }
  return { path: (await session.finish(request.intentId)).path };
}

export interface ShardSnapshotExtra {
  // The failure's key and values for the interface's text, where the native side said one.
  said?: unknown;
  endpoints?: string[];
  startedAt?: number;
  visibility?: string;
}

// The record the page shows for a shard download, shaped as the native progress record.
export function shardSnapshot(
  request: Pick<ShardDownloadRequest, "intentId" | "fileName" | "fileSize">,
  progress: Pick<ShardProgress, "bytesDone" | "percent" | "completedSegments" | "totalSegments">,
  status: string,
  error = "",
  extra: ShardSnapshotExtra = {},
): Record<string, unknown> {
  const out: Record<string, unknown> = {
    intentId: request.intentId,
    fileName: request.fileName,
    fileSize: request.fileSize,
    totalBytes: request.fileSize,
    bytesDone: progress.bytesDone,
    percent: progress.percent,
    completedChunks: progress.completedSegments,
    totalChunks: progress.totalSegments,
    bytesPerSecond: null,
    etaSeconds: null,
    source: "shards",
    sources: ["shards"],
  };
  if (extra.endpoints !== undefined) out.endpoints = extra.endpoints;
  if (extra.startedAt !== undefined) out.startedAt = extra.startedAt;
  if (extra.visibility !== undefined) out.visibility = extra.visibility;
  if (extra.said !== undefined) out.said = extra.said;
  out.status = status;
  out.path = "";
  out.error = error;
  return out;
}
