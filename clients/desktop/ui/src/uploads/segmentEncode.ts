import { bytesToBase64 } from "../encoding/base64";
import { encodeInPieces, encodeShardViews, encodeShards, shardLengthOf } from "./erasure";
import { sharedLeafHasher } from "./leafSha256";
import { DEFAULT_LEAF_SIZE, leafDigests, shardHash, shardHashAsync, shardHashOfLeafDigests } from "./merkle";
import { isPlainBuffer, ownsWholeBuffer } from "./shardHashProtocol";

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
  // With the shards: the base64 of each shard's chunks of this many bytes, the last one what
  // remains (`chunkBase64` of the result), so that the sender does not write it.
  base64Chunks?: number;
  // A buffer of the caller's (owning its whole memory, at least `data.length` bytes) that the
  // page's side copies the segment into for the worker instead of a new copy: memory already in
  // use copies several times faster than fresh pages. It is moved to the worker and comes back
  // as the result's `data`.
  into?: Uint8Array<ArrayBuffer>;
  // Set by the page's side: the worker hands `data` back with the result.
  returnData?: boolean;
  // With the shards: per shard, a buffer of the caller's (owning its whole memory, exactly a
  // shard long) to write that shard over instead of a fresh one; null where the caller has none.
  // The buffers move to the worker and come back as the shards' own. Sending gives each shard's
  // buffer back once its send is over, where fresh shards for every segment were 24 MiB of
  // garbage each (16 MiB segments).
  shardsInto?: (Uint8Array<ArrayBuffer> | null)[];
}

export interface SegmentEncodeResult {
  // k + m shards in shard order, or empty when the request asked for hashes only.
  shards: Uint8Array[];
  // The k + m shard hashes; empty when the request asked for shards only.
  hashes: string[];
  // Per shard, the base64 of its chunks as ASCII bytes (`shardChunkBase64`), when the request
  // asked for them.
  chunkBase64?: Uint8Array[];
  // The segment's bytes handed back (`returnData`): a view of the request's `into` buffer, or the
  // handed-over segment's own buffer.
  data?: Uint8Array<ArrayBuffer>;
}

// The caller's buffer to offer the next segment after a call that was given `into`: the one the
// worker handed back, or `into` itself when it never left; none when it was moved and lost.
export function bufferBack(result: { data?: Uint8Array<ArrayBuffer> } | undefined, into: Uint8Array<ArrayBuffer> | undefined): Uint8Array<ArrayBuffer> | undefined {
  const kept = result?.data ? new Uint8Array(result.data.buffer) : into;
  return kept && kept.length > 0 ? kept : undefined;
}

// Every buffer of the caller's free again after a call: the one the worker handed back (the
// spare it was given, or a handed-over segment's), and `into` too when it never left because
// the segment went as it was.
export function buffersBack(result: { data?: Uint8Array<ArrayBuffer> } | undefined, into: Uint8Array<ArrayBuffer> | undefined): Uint8Array<ArrayBuffer>[] {
  const kept = bufferBack(result, into);
  const out = kept ? [kept] : [];
  if (into && into.length > 0 && kept && into.buffer !== kept.buffer) out.push(into);
  return out;
}

// The base64 of `shard`'s chunks of `chunk` bytes, one after the other as ASCII bytes: chunk i's
// text (its own padding included) starts at i times the text length of a whole chunk.
export function shardChunkBase64(shard: Uint8Array, chunk: number): Uint8Array<ArrayBuffer> {
  const whole = 4 * Math.ceil(chunk / 3);
  const rest = shard.length % chunk;
  const out = new Uint8Array(Math.floor(shard.length / chunk) * whole + (rest === 0 ? 0 : 4 * Math.ceil(rest / 3)));
  const ascii = new TextEncoder();
  for (let at = 0, to = 0; at < shard.length; at += chunk, to += whole) ascii.encodeInto(bytesToBase64(shard.subarray(at, Math.min(shard.length, at + chunk))), out.subarray(to));
  return out;
}

function withChunkBase64(result: SegmentEncodeResult, request: SegmentEncodeRequest): { result: SegmentEncodeResult; transfer: ArrayBuffer[] } {
  const chunk = request.base64Chunks;
  const transfer = result.shards.map((shard) => shard.buffer as ArrayBuffer);
  if (chunk === undefined || !Number.isSafeInteger(chunk) || chunk <= 0) return { result, transfer };
  const chunkBase64 = result.shards.map((shard) => shardChunkBase64(shard, chunk));
  return { result: { ...result, chunkBase64 }, transfer: [...transfer, ...chunkBase64.map((b) => b.buffer)] };
}

// Planning only hashes a segment's shards, so they are made and hashed a piece at a time (a whole
// number of leaves): a worker then holds no shard of any segment, where whole parity shards were
// 8 MiB a worker kept for as long as it lived (16 MiB segments).
export const PLAN_PIECE_BYTES = 64 * DEFAULT_LEAF_SIZE;

function planningHashes(request: SegmentEncodeRequest): string[] {
  const { data, dataShards, parityShards } = request;
  const leaves = Math.ceil(shardLengthOf(data.length, dataShards) / DEFAULT_LEAF_SIZE);
  const digests = Array.from({ length: dataShards + parityShards }, () => new Uint8Array(32 * leaves));
  encodeInPieces(data, dataShards, parityShards, PLAN_PIECE_BYTES, (pieces, at) => pieces.forEach((piece, s) => digests[s]!.set(leafDigests(piece), (32 * at) / DEFAULT_LEAF_SIZE)));
  return digests.map((shard) => shardHashOfLeafDigests(shard));
}

// The caller's shard buffers that can take the shards of `data` (and move to a worker with it):
// whole buffers of their own, exactly a shard long, each once and none of them the segment's;
// null for the rest, whose shards are made anew. None at all when no shard was offered.
export function usableShardBuffers(request: SegmentEncodeRequest, data: Uint8Array): (Uint8Array<ArrayBuffer> | null)[] | undefined {
  const offered = request.shardsInto;
  if (!offered || request.withShards === false) return undefined;
  const shardLength = shardLengthOf(data.length, request.dataShards);
  const seen = new Set<ArrayBufferLike>([request.data.buffer, data.buffer]);
  const usable = offered.slice(0, request.dataShards + request.parityShards).map((buffer) => {
    if (!buffer || !ownsWholeBuffer(buffer) || buffer.length !== shardLength || seen.has(buffer.buffer)) return null;
    seen.add(buffer.buffer);
    return buffer;
  });
  return usable.some((buffer) => buffer !== null) ? usable : undefined;
}

// The shards to return, each owning its buffer.
function shardsOf(request: SegmentEncodeRequest): Uint8Array[] {
  return encodeShards(request.data, request.dataShards, request.parityShards, usableShardBuffers(request, request.data));
}

// The segment's bytes, when asked for back, go with the result (no shard returned shares them:
// returned shards own their buffers).
function withData(out: { result: SegmentEncodeResult; transfer: ArrayBuffer[] }, request: SegmentEncodeRequest): { result: SegmentEncodeResult; transfer: ArrayBuffer[] } {
  const data = request.data;
  if (!request.returnData || !isPlainBuffer(data.buffer)) return out;
  return { result: { ...out.result, data: data as Uint8Array<ArrayBuffer> }, transfer: [...out.transfer, data.buffer] };
}

function encoded(request: SegmentEncodeRequest, shards: Uint8Array[], hashes: string[]): { result: SegmentEncodeResult; transfer: ArrayBuffer[] } {
  if (request.withShards === false) return withData({ result: { shards: [], hashes }, transfer: [] }, request);
  return withData(withChunkBase64({ shards, hashes }, request), request);
}

// The result and the buffers to transfer with it (each shard owns its buffer).
export function handleEncodeRequest(request: SegmentEncodeRequest): { result: SegmentEncodeResult; transfer: ArrayBuffer[] } {
  if (request.withShards === false) return encoded(request, [], planningHashes(request));
  const shards = shardsOf(request);
  return encoded(request, shards, request.withHashes === false ? [] : shards.map((shard) => shardHash(shard)));
}

export function encodeSegmentSync(request: SegmentEncodeRequest): SegmentEncodeResult {
  return handleEncodeRequest(request).result;
}

// handleEncodeRequest with the shard hashes from the platform's SHA-256 where this thread has no
// WebAssembly hasher (the worker's form): the same bytes, hashed one shard after the other so
// that at most one shard's leaves are in flight; planning then makes its shards whole.
export async function handleEncodeRequestAsync(request: SegmentEncodeRequest): Promise<{ result: SegmentEncodeResult; transfer: ArrayBuffer[] }> {
  if (sharedLeafHasher() || (request.withShards !== false && request.withHashes === false)) return handleEncodeRequest(request);
  const planning = request.withShards === false;
  const shards = planning ? encodeShardViews(request.data, request.dataShards, request.parityShards) : shardsOf(request);
  const hashes: string[] = [];
  for (const shard of shards) hashes.push(await shardHashAsync(shard));
  return encoded(request, shards, hashes);
}
