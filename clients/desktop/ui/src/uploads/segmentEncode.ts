import { bytesToBase64 } from "../encoding/base64";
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
  // With the shards: the base64 text of each shard's chunks of this many bytes, the last one
  // what remains (`chunkTexts` of the result), so that the sender does not write it.
  chunkTexts?: number;
}

export interface SegmentEncodeResult {
  // k + m shards in shard order, or empty when the request asked for hashes only.
  shards: Uint8Array[];
  // The k + m shard hashes; empty when the request asked for shards only.
  hashes: string[];
  // Per shard, the base64 of its chunks in order, when the request asked for them.
  chunkTexts?: string[][];
}

// The base64 of `shard`'s chunks of `chunk` bytes (one empty text for an empty shard).
export function shardChunkTexts(shard: Uint8Array, chunk: number): string[] {
  const texts: string[] = [];
  for (let at = 0; at < shard.length || texts.length === 0; at += chunk) texts.push(bytesToBase64(shard.subarray(at, Math.min(shard.length, at + chunk))));
  return texts;
}

function withChunkTexts(result: SegmentEncodeResult, request: SegmentEncodeRequest): SegmentEncodeResult {
  const chunk = request.chunkTexts;
  if (chunk === undefined || !Number.isSafeInteger(chunk) || chunk <= 0) return result;
  return { ...result, chunkTexts: result.shards.map((shard) => shardChunkTexts(shard, chunk)) };
}

// The result and the buffers to transfer with it (each shard owns its buffer).
export function handleEncodeRequest(request: SegmentEncodeRequest): { result: SegmentEncodeResult; transfer: ArrayBuffer[] } {
  const shards = encodeShards(request.data, request.dataShards, request.parityShards);
  const hashes = request.withHashes === false && request.withShards !== false ? [] : shards.map((shard) => shardHash(shard));
  if (request.withShards === false) return { result: { shards: [], hashes }, transfer: [] };
  return { result: withChunkTexts({ shards, hashes }, request), transfer: shards.map((shard) => shard.buffer as ArrayBuffer) };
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
  return { result: withChunkTexts({ shards, hashes }, request), transfer: shards.map((shard) => shard.buffer as ArrayBuffer) };
}
