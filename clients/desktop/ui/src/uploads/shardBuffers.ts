import { ownsWholeBuffer } from "./shardHashProtocol";

// The shards' buffers of the segments a run sends, used again shard by shard: each shard's
// buffer comes back as soon as its own send is over (`give`) and serves a shard of a later
// segment, so the sending never waits on the slowest shard of a segment. Fresh shards for every
// segment were 24 MiB of garbage each (16 MiB segments) that the page's heap kept for long
// between collections. Taking never waits: a shard with no free buffer is made anew, and buffers
// beyond `most` (about what is in flight: the shards being sent, the rest of their segment and
// the next one) are left to the collector.
export class ShardBuffers {
  private readonly free: Uint8Array<ArrayBuffer>[] = [];
  // Shards already given back: a shard's buffer is taken again at most once per give.
  private readonly given = new WeakSet<Uint8Array>();

  constructor(private readonly most: number) {}

  // Up to `count` free buffers exactly `length` bytes long, null for each shard that has none.
  // Each is a new view of its buffer, not the shard given back, so that a shard written over it
  // and given back as that very view frees it again, while the old shard given once more does not.
  take(count: number, length: number): (Uint8Array<ArrayBuffer> | null)[] {
    const out: (Uint8Array<ArrayBuffer> | null)[] = [];
    for (let s = 0; s < count; s++) {
      const at = this.free.findIndex((buffer) => buffer.length === length);
      out.push(at < 0 ? null : new Uint8Array(this.free.splice(at, 1)[0]!.buffer));
    }
    return out;
  }

  // A shard nothing reads any more: its buffer is free (a whole buffer of its own, not moved
  // away; once per shard).
  give(shard: Uint8Array): void {
    if (this.given.has(shard)) return;
    this.given.add(shard);
    if (!ownsWholeBuffer(shard) || shard.length === 0 || this.free.length >= this.most) return;
    if (this.free.some((buffer) => buffer.buffer === shard.buffer)) return;
    this.free.push(shard);
  }

  // Free buffers now (tests).
  get size(): number {
    return this.free.length;
  }
}
