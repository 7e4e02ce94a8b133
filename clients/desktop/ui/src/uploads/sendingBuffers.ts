import { ownsWholeBuffer } from "./shardHashProtocol";

// The buffers of the segments a run sends, used again segment after segment: the buffer a
// segment is read (or copied) into, whose data shards are views of it, and the parity shards'
// buffers. A segment's buffers are held from its encoding until every send of its shards has
// settled (`release`), then serve a later segment: fresh shards for every segment were 24 MiB of
// garbage each (16 MiB segments), which the page's heap kept for long between collections. A few
// of each are kept (the segment being sent, the next one and the one read meanwhile); more are
// left to the collector.
export class SendingBuffers {
  private readonly segments: Uint8Array<ArrayBuffer>[] = [];
  private readonly parity: Uint8Array<ArrayBuffer>[][] = [];
  private readonly ours = new WeakSet<ArrayBufferLike>();
  private readonly held = new WeakMap<readonly Uint8Array[], { segments: Uint8Array<ArrayBuffer>[]; parity: Uint8Array<ArrayBuffer>[] }>();

  constructor(private readonly most = 3) {}

  // Whether `bytes` lie in a segment buffer of the run's.
  isOurs(bytes: Uint8Array): boolean {
    return this.ours.has(bytes.buffer);
  }

  // A free segment buffer, if any.
  takeSegment(): Uint8Array<ArrayBuffer> | undefined {
    return this.segments.pop();
  }

  // Segment buffers free again (each a whole buffer of its own, not moved away).
  keepSegments(buffers: readonly Uint8Array<ArrayBuffer>[]): void {
    for (const buffer of buffers) {
      if (!ownsWholeBuffer(buffer) || buffer.length === 0 || this.segments.includes(buffer)) continue;
      if (this.segments.length >= this.most) return;
      this.ours.add(buffer.buffer);
      this.segments.push(buffer);
    }
  }

  // Free parity buffers for `count` shards of `shardLength` bytes; none when no free set is long
  // enough (the encoder then makes its own).
  takeParity(count: number, shardLength: number): Uint8Array<ArrayBuffer>[] | undefined {
    const at = this.parity.findIndex((set) => set.length === count && set.every((p) => p.length >= shardLength));
    return at < 0 ? undefined : this.parity.splice(at, 1)[0];
  }

  // Holds the buffers under a segment's shards until `release`: those of `candidates` (buffers
  // that came back from the encoder, or that the segment was read into) that its data shards are
  // views of, and its parity shards' buffers. A candidate no shard lies in is free at once.
  hold(shards: readonly Uint8Array[], dataShards: number, candidates: readonly Uint8Array<ArrayBuffer>[]): void {
    const under = new Set(shards.slice(0, dataShards).map((s) => s.buffer));
    const segments: Uint8Array<ArrayBuffer>[] = [];
    for (const candidate of candidates) {
      if (segments.some((s) => s.buffer === candidate.buffer)) continue;
      if (under.has(candidate.buffer)) segments.push(candidate);
      else this.keepSegments([candidate]);
    }
    const parity = shards.slice(dataShards).map((p) => new Uint8Array(p.buffer as ArrayBuffer));
    this.held.set(shards, { segments, parity });
  }

  // The buffers under `shards` are free: nothing reads those shards any more.
  release(shards: readonly Uint8Array[]): void {
    const entry = this.held.get(shards);
    if (!entry) return;
    this.held.delete(shards);
    this.keepSegments(entry.segments);
    const parity = entry.parity;
    const distinct = new Set(parity.map((p) => p.buffer)).size === parity.length;
    if (parity.length > 0 && distinct && parity.every((p) => ownsWholeBuffer(p) && p.length > 0 && !this.ours.has(p.buffer)) && this.parity.length < this.most) {
      this.parity.push(parity);
    }
  }
}
