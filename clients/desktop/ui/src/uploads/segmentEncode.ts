import { encodeShards } from "./erasure";
import { shardHash, shardHashAsync } from "./merkle";

// One stored segment encoded into its k + m shards and their shard hashes: the work the
// encoding worker does, and the page itself when no worker can serve.

export interface SegmentEncodeRequest {
  data: Uint8Array;
  dataShards: number;
  parityShards: number;
  // true or absent: return the shards; false: only their hashes (planning).
  withShards?: boolean;
  // true or absent: hash the shards; false: the shards only, `hashes` empty (sending, whose
  // documents carry the planned hashes).
  withHashes?: boolean;
}

export interface SegmentEncodeResult {
  // k + m shards in shard order, or empty when the request asked for hashes only.
  shards: Uint8Array[];
  // The k + m shard hashes; empty when the request asked for shards only.
  hashes: string[];
}

// The result and the buffers to transfer with it (each shard owns its buffer).
export function handleEncodeRequest(request: SegmentEncodeRequest): { result: SegmentEncodeResult; transfer: ArrayBuffer[] } {
  const shards = encodeShards(request.data, request.dataShards, request.parityShards);
  const hashes = request.withHashes === false && request.withShards !== false ? [] : shards.map((shard) => shardHash(shard));
  if (request.withShards === false) return { result: { shards: [], hashes }, transfer: [] };
  return { result: { shards, hashes }, transfer: shards.map((shard) => shard.buffer as ArrayBuffer) };
}

export function encodeSegmentSync(request: SegmentEncodeRequest): SegmentEncodeResult {
  return handleEncodeRequest(request).result;
}

// handleEncodeRequest with the shard hashes from the platform's SHA-256 (the worker's form):
// the same bytes, hashed one shard after the other so that at most one shard's leaves are in
// flight.
export async function handleEncodeRequestAsync(request: SegmentEncodeRequest): Promise<{ result: SegmentEncodeResult; transfer: ArrayBuffer[] }> {
  const shards = encodeShards(request.data, request.dataShards, request.parityShards);
  const hashes: string[] = [];
  if (request.withHashes !== false || request.withShards === false) for (const shard of shards) hashes.push(await shardHashAsync(shard));
  if (request.withShards === false) return { result: { shards: [], hashes }, transfer: [] };
  return { result: { shards, hashes }, transfer: shards.map((shard) => shard.buffer as ArrayBuffer) };
}
