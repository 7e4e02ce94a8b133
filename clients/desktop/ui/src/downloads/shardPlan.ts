// What the page needs to hand a stored public file to a native shard session: the shard plan (the
// erasure layout and the session's request) derived from the gateway's plan of the intent, and
// the connection facts its progress shows.
import { usableEndpointOrigins } from "../chain/minerEndpoint";
import type { ShardCodec } from "./codec";
import { verifyPlanRoots } from "./planCheck";
import { asPlanObject, pickArr, pickNum, pickStr, planSegmentRoots, strip0x, type PlanObject } from "./planFields";
import { MAX_TOTAL_SHARDS } from "./segmentGeometry";
import type { ShardDownloadRequest, ShardSnapshotExtra } from "./shardDriver";

export interface ShardPlan {
  dataShards: number;
  parityShards: number;
  request: Omit<ShardDownloadRequest, "visibility">;
}

function positiveCount(value: number): boolean {
  return Number.isSafeInteger(value) && value > 0;
}

// The erasure layout, from the plan's `erasure` record or, failing that, its own fields.
function shardCounts(plan: PlanObject): { k: number; m: number } {
  const erasure = asPlanObject(plan.erasure);
  const from = Object.keys(erasure).length > 0 ? erasure : plan;
  return { k: pickNum(from, "dataShards", "data_shards"), m: pickNum(from, "parityShards", "parity_shards") };
}

// The shard plan of `plan` (the gateway's plan of intent `intentId`), or null when the plan
// cannot drive a shard session: no assignments, no positive whole file size (the plan's, else
// `fallbackSize`), segment size or segment count, no positive data-shard count, a negative
// parity count, more shards than the code has, or segment roots that do not cover the file
// exactly. The roots of a plan that passes are checked: a mismatch fails.
export async function shardPlanOf(plan: PlanObject, intentId: string, fileName: string, fallbackSize: number, merkleRoot: ShardCodec["merkleRoot"]): Promise<ShardPlan | null> {
  if (pickArr(plan, "assignments", "assignments").length === 0) return null;
  const stated = pickNum(plan, "fileSize", "file_size");
  const fileSize = positiveCount(stated) ? stated : fallbackSize;
  const segmentSize = pickNum(plan, "segmentSize", "segment_size");
  if (!positiveCount(fileSize) || !positiveCount(segmentSize)) return null;
  const segmentRoots = planSegmentRoots(plan).map((root) => strip0x(root.trim()).toLowerCase());
  const needed = Math.ceil(fileSize / segmentSize);
  // Roots for fewer segments would leave the file's tail unwritten, more would name segments
  // beyond its end; the native session refuses both, so the plan is no shard plan.
  if (segmentRoots.length > 0 && segmentRoots.length !== needed) return null;
  const totalSegments = segmentRoots.length || needed;
  const { k, m } = shardCounts(plan);
  if (!positiveCount(totalSegments) || !positiveCount(k) || !Number.isSafeInteger(m) || m < 0 || k + m > MAX_TOTAL_SHARDS) return null;
  await verifyPlanRoots(plan, merkleRoot);
  return {
    dataShards: k,
    parityShards: m,
    request: {
      intentId,
      fileName,
      fileSize,
      fileRoot: strip0x(pickStr(plan, "fileRoot", "file_root").trim()).toLowerCase(),
      segmentSize,
      totalSegments,
      segmentRoots,
    },
  };
}

// The connection facts of a shard download: the usable origins of the plan's assigned miners,
// the start time in milliseconds and the visibility.
export function shardConnMeta(plan: PlanObject, visibility: "public" | "private", now: number = Date.now()): Required<Omit<ShardSnapshotExtra, "said">> {
  const endpoints = pickArr(plan, "assignments", "assignments").map((a) => pickStr(a, "endpoint", "endpoint"));
  return { endpoints: usableEndpointOrigins(endpoints), startedAt: now, visibility };
}
