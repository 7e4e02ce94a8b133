// A public file read back whole, in memory: the plan checked, then each segment fetched,
// verified and decoded in order, the next segments' shards fetched while one is decoded.
import { DEFAULT_SEGMENT_SIZE } from "../lib/storageGeometry";
import { verifyPlanRoots } from "./planCheck";
import { pickNum, pickStr, planOf, planSegmentRoots, type PlanObject } from "./planFields";
import { decodeSegmentInto, downloadSegmentShards, notEnoughShards, type ShardEngineOptions } from "./segmentShards";
import { fetchAhead, segmentsAhead } from "./segmentsAhead";
import { erasureLayout, segmentLengthFor } from "./segmentGeometry";
import type { ShardApi } from "./shardFetch";
import { abortError } from "../lib/async";

export interface DownloadFileOptions extends ShardEngineOptions {
  onProgress?: (done: number, total: number) => void;
  signal?: AbortSignal | null;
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
export async function downloadFile(api: ShardApi, intentId: string, _owner: string, options: DownloadFileOptions): Promise<{ fileName: string; data: Uint8Array }> {
  const plan = planOf(await api.getManifest(intentId));
  await verifyPlanRoots(plan, options.codec.merkleRoot);
  const { k, m } = erasureLayout(plan);
  const { fileSize, segmentSize, totalSegments } = publicGeometry(plan);
  const data = new Uint8Array(fileSize);
  const order = Array.from({ length: totalSegments }, (_, i) => i);
  const ahead = fetchAhead(order, segmentsAhead(segmentSize), (i, fetchSignal) => downloadSegmentShards(api, intentId, plan, i, k, m, { ...options, fetchSignal }));
  try {
    for (let i = 0; i < totalSegments; i += 1) {
      const shards = await ahead.take(i);
      const offset = i * segmentSize;
      const length = segmentLengthFor(fileSize, segmentSize, i);
      if (!decodeSegmentInto(options.codec, shards, k, m, length, data, offset)) throw notEnoughShards(i, shards, k);
      options.onProgress?.(Math.min(offset + length, fileSize), fileSize);
      if (options.signal?.aborted) throw downloadAborted();
    }
  } finally {
    ahead.stop();
  }
  return { fileName: pickStr(plan, "fileName", "file_name") || intentId, data };
}
