// The shards planning made of the first segments of a file, kept for the sending so that those
// segments are read, encrypted and encoded once: the plan needs every shard's hash before the
// intent, and the sending the same shards after it. Only a leading run of segments is kept, up
// to a budget of bytes (shards and their chunks' base64), so that a file of any size holds a
// bounded amount; the sending takes each kept segment once, freeing it, and prepares the later
// segments itself as before.
import { MIB } from "../format/sizes";

// Bytes of kept shards and their chunks' base64 texts: a 16 MiB segment's take about 56 MiB.
export const PLAN_KEEP_BYTES = 128 * MIB;

// A kept segment: its k + m shards in shard order, the base64 of each shard's chunks when the
// encoder wrote them, and the chain value after it (the previous one for a public file).
export interface PlannedSegment {
  shards: Uint8Array[];
  chunkBase64?: Uint8Array[];
  chain: Uint8Array;
}

// Bytes a stored segment of `length` bytes keeps: its shards, and their chunks' base64 when
// `base64Chunks` is set.
function keptBytes(length: number, dataShards: number, parityShards: number, base64Chunks: number | undefined): number {
  const shard = Math.ceil(length / dataShards);
  // Each chunk's text is padded on its own: at most four bytes more than the whole shard's.
  const text = base64Chunks === undefined ? 0 : 4 * Math.ceil(shard / 3) + 4 * Math.ceil(shard / base64Chunks);
  return (shard + text) * (dataShards + parityShards);
}

export class PlannedShards {
  private readonly kept = new Map<number, PlannedSegment>();
  private reserved = 0;
  private next = 0;

  // `base64Chunks`: the chunk size whose base64 the encoder writes with the shards, for the
  // segments no longer than `base64Limit` bytes (none when absent).
  constructor(
    private readonly budget: number,
    private readonly base64Chunks?: number,
    private readonly base64Limit = Number.POSITIVE_INFINITY,
  ) {}

  // The chunk size to ask base64 for with segment `length`'s shards, when kept.
  chunksFor(length: number): number | undefined {
    return this.base64Chunks !== undefined && length <= this.base64Limit ? this.base64Chunks : undefined;
  }

  // Whether planning keeps segment `index` (asked in index order): while the segments before it
  // were kept and its shards fit what is left of the budget; its bytes are then reserved.
  wants(index: number, length: number, dataShards: number, parityShards: number): boolean {
    if (index !== this.next) return false;
    const bytes = keptBytes(length, dataShards, parityShards, this.chunksFor(length));
    if (this.reserved + bytes > this.budget) return false;
    this.reserved += bytes;
    this.next = index + 1;
    return true;
  }

  put(index: number, segment: PlannedSegment): void {
    this.kept.set(index, segment);
  }

  // Segment `index` as planning made it, once; undefined when it was not kept or was taken.
  take(index: number): PlannedSegment | undefined {
    const segment = this.kept.get(index);
    this.kept.delete(index);
    return segment;
  }

  // Drops every kept segment (a plan given up for another).
  clear(): void {
    this.kept.clear();
  }

  get size(): number {
    return this.kept.size;
  }
}
