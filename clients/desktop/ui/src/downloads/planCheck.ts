// The plan's own consistency: each segment root is the Merkle root of its shard hashes, and the
// file root that of the segment roots. Only values the plan gives are checked, as given.
import type { ShardCodec } from "./codec";
import { pickArr, pickStr, planSegmentRoots, strip0x, type PlanObject } from "./planFields";

export async function verifyPlanRoots(plan: PlanObject, merkleRoot: ShardCodec["merkleRoot"]): Promise<void> {
  for (const entry of pickArr(plan, "segments", "segments")) {
    const hashes = pickArr(entry, "shardHashes", "shard_hashes").map((h) => strip0x(typeof h === "string" ? h : ""));
    const root = strip0x(pickStr(entry, "segmentRoot", "segment_root"));
    if (hashes.length > 0 && root !== "" && (await merkleRoot(hashes)) !== root) {
      throw new Error("manifest segment root does not match its shard hashes");
    }
  }
  const roots = planSegmentRoots(plan).map(strip0x);
  const fileRoot = strip0x(pickStr(plan, "fileRoot", "file_root"));
  if (roots.length > 0 && fileRoot !== "" && (await merkleRoot(roots)) !== fileRoot) {
    throw new Error("manifest file root does not match its segment roots");
  }
}
