// A public file read back whole, in memory: the plan checked, then each segment fetched,
// verified and decoded in order, the next segments' shards fetched while one is decoded. The
// file comes back as its segments' parts in order (a segment whose data shards all came is
// views of those shards' bytes), never copied into one array here: a caller that saves it hands
// the parts on (a Blob takes them as they are), and one that needs a single array joins them.
import { DEFAULT_SEGMENT_SIZE } from "../lib/storageGeometry";
import { verifyPlanRoots } from "./planCheck";
import { pickNum, pickStr, planOf, planSegmentRoots, type PlanObject } from "./planFields";
import { downloadSegmentShards, notEnoughShards, segmentParts, type ShardEngineOptions } from "./segmentShards";
import { fetchAhead, segmentsAhead } from "./segmentsAhead";
import { erasureLayout, segmentLengthFor } from "./segmentGeometry";
import type { ShardApi } from "./shardFetch";
import { abortError } from "../lib/async";

export interface DownloadFileOptions extends ShardEngineOptions {
  onProgress?: (done: number, total: number) => void;
  signal?: AbortSignal | null;
}

// A file read back: its name and its bytes in order, as parts; `data` is the whole file as one
// array, joined from the parts when first read (a caller that takes the parts never pays for it).
export interface DownloadedFile {
  fileName: string;
  parts: readonly Uint8Array[];
  readonly data: Uint8Array;
}

export function downloadedFile(fileName: string, parts: readonly Uint8Array[]): DownloadedFile {
  let joined: Uint8Array | undefined;
  return {
    fileName,
    parts,
    get data() {
      return (joined ??= joinParts(parts));
    },
  };
}

// The parts as one array: the part itself when there is one, else a copy of them joined.
export function joinParts(parts: readonly Uint8Array[]): Uint8Array {
  if (parts.length === 1) return parts[0]!;
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  for (let i = 0, at = 0; i < parts.length; at += parts[i]!.length, i += 1) out.set(parts[i]!, at);
  return out;
}

// The parts' bytes as UTF-8 text, a character split across two parts read whole.
export function partsText(parts: readonly Uint8Array[]): string {
  const decoder = new TextDecoder("utf-8");
  let text = "";
  for (const part of parts) text += decoder.decode(part, { stream: true });
  return text + decoder.decode();
}

export function downloadAborted(): Error {
  return abortError("download aborted");
}

export interface PublicGeometry {
  fileSize: number;
  segmentSize: number;
  totalSegments: number;
}

// The file's geometry as the plan states it. A plan whose segment roots are fewer than its file
// size needs would leave the rest of the file as zeros, and one with more would name segments
// beyond its end: both are refused.
export function publicGeometry(plan: PlanObject): PublicGeometry {
  const fileSize = pickNum(plan, "fileSize", "file_size");
  const segmentSize = pickNum(plan, "segmentSize", "segment_size") || DEFAULT_SEGMENT_SIZE;
  segmentLengthFor(fileSize, segmentSize, 0);
  if (fileSize < 0) throw new Error("invalid segment geometry");
  const needed = Math.ceil(fileSize / segmentSize);
  const roots = planSegmentRoots(plan).length;
  if (roots > 0 && roots !== needed) throw new Error("segment count does not match file size");
  return { fileSize, segmentSize, totalSegments: needed };
}

// `owner` is accepted for the callers' sake and has no effect.
export async function downloadFile(api: ShardApi, intentId: string, _owner: string, options: DownloadFileOptions): Promise<DownloadedFile> {
  const plan = planOf(await api.getManifest(intentId));
  await verifyPlanRoots(plan, options.codec.merkleRoot);
  const { k, m } = erasureLayout(plan);
  const { fileSize, segmentSize, totalSegments } = publicGeometry(plan);
  const parts: Uint8Array[] = [];
  const order = Array.from({ length: totalSegments }, (_, i) => i);
  const ahead = fetchAhead(order, segmentsAhead(segmentSize), (i, fetchSignal) => downloadSegmentShards(api, intentId, plan, i, k, m, { ...options, fetchSignal }));
  try {
    for (let i = 0; i < totalSegments; i += 1) {
      const shards = await ahead.take(i);
      const offset = i * segmentSize;
      const length = segmentLengthFor(fileSize, segmentSize, i);
      const segment = segmentParts(options.codec, shards, k, m, length);
      if (segment === null) throw notEnoughShards(i, shards, k);
      parts.push(...segment);
      options.onProgress?.(Math.min(offset + length, fileSize), fileSize);
      if (options.signal?.aborted) throw downloadAborted();
    }
  } finally {
    ahead.stop();
  }
  return downloadedFile(pickStr(plan, "fileName", "file_name") || intentId, parts);
}
