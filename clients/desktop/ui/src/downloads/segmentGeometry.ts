// Where a segment lies in a stored file, and the erasure layout a plan may name.
import { asPlanObject, pickNum, type PlanObject } from "./planFields";

// The plain length of segment `index` of a file cut into `segmentSize`-byte segments.
export function segmentLengthFor(fileSize: number, segmentSize: number, index: number): number {
  if (!Number.isSafeInteger(fileSize) || !Number.isSafeInteger(segmentSize) || segmentSize <= 0) {
    throw new Error("invalid segment geometry");
  }
  const start = index * segmentSize;
  if (!Number.isFinite(start) || start < 0 || start >= fileSize) return 0;
  return Math.min(segmentSize, fileSize - start);
}

export interface ErasureLayout {
  k: number;
  m: number;
}

// A Reed-Solomon code over GF(2^8) has at most 256 distinct generator rows.
export const MAX_TOTAL_SHARDS = 256;

// The plan's k data and m parity shards. A missing `erasure` reads as k = m = 0, which would
// "decode" every segment to zeros, and a huge count would start that many fetches: both are
// refused.
export function erasureLayout(plan: PlanObject): ErasureLayout {
  const erasure = asPlanObject(plan.erasure);
  const k = pickNum(erasure, "dataShards", "data_shards");
  const m = pickNum(erasure, "parityShards", "parity_shards");
  if (!Number.isSafeInteger(k) || !Number.isSafeInteger(m) || k <= 0 || m < 0 || k + m > MAX_TOTAL_SHARDS) {
    throw new Error("manifest erasure layout is invalid");
  }
  return { k, m };
}

// The shard length the erasure code gives a segment of `segmentLength` bytes.
export function shardLengthFor(segmentLength: number, k: number): number {
  return Math.ceil(segmentLength / k);
}
