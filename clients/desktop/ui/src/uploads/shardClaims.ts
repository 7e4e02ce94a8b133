// One send of a shard at a time: two overlapping runs of the page never push the same shard to
// the same miner at once.
import type { ShardAssignment, ShardUploadDocument } from "./shardTypes";

export const SHARD_UPLOAD_IN_PROGRESS = "shard_upload_in_progress";

export class ShardUploadInProgressError extends Error {
  override name = "ShardUploadInProgressError";
  readonly code = SHARD_UPLOAD_IN_PROGRESS;
  readonly retryable = false;
}

// Claim keys of the shards being sent, per gateway client (held weakly, so a dropped client
// takes its set with it).
const activeShardUploads = new WeakMap<object, Set<string>>();

function normalizedEndpoint(endpoint: string): string {
  return endpoint.trim().replace(/\/+$/, "").toLowerCase();
}

export function shardClaimKey(doc: ShardUploadDocument, assignment: ShardAssignment): string {
  return JSON.stringify([normalizedEndpoint(assignment.endpoint ?? ""), (assignment.minerAddress ?? "").toLowerCase(), doc.intentId, doc.segmentId, doc.shardIndex, doc.shardHash]);
}

export async function withShardUploadClaim<T>(gateway: object, doc: ShardUploadDocument, assignment: ShardAssignment, task: () => Promise<T>): Promise<T> {
  const key = shardClaimKey(doc, assignment);
  let claims = activeShardUploads.get(gateway);
  if (claims?.has(key)) {
    throw new ShardUploadInProgressError(`shard upload already in progress: segment ${doc.segmentId} shard ${doc.shardIndex}`);
  }
  if (!claims) {
    claims = new Set();
    activeShardUploads.set(gateway, claims);
  }
  claims.add(key);
  try {
    return await task();
  } finally {
    claims.delete(key);
    if (claims.size === 0 && activeShardUploads.get(gateway) === claims) activeShardUploads.delete(gateway);
  }
}
