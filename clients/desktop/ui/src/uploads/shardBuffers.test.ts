import { describe, expect, it } from "vitest";
import { ShardBuffers } from "./shardBuffers";

describe("ShardBuffers", () => {
  it("gives back buffers of the length asked for, one per shard, none where it has none", () => {
    const buffers = new ShardBuffers(8);
    const long = new Uint8Array(16);
    const short = new Uint8Array(8);
    const other = new Uint8Array(16);
    for (const shard of [long, short, other]) buffers.give(shard);
    const taken = buffers.take(3, 16);
    expect(taken.filter((b) => b !== null).map((b) => b!.buffer)).toEqual(expect.arrayContaining([long.buffer, other.buffer]));
    expect(taken.filter((b) => b === null)).toHaveLength(1);
    expect(buffers.take(1, 16)).toEqual([null]);
    expect(buffers.take(1, 8)[0]!.buffer).toBe(short.buffer);
  });

  // Each refused give: a view into a larger buffer, a buffer moved away (empty), one past the
  // limit, the same shard given twice, a second view of a buffer already free.
  it("keeps only whole buffers of their own, each once, up to its limit", () => {
    const buffers = new ShardBuffers(2);
    const whole = new Uint8Array(16);
    buffers.give(new Uint8Array(32).subarray(0, 16));
    const moved = new Uint8Array(16);
    structuredClone(moved, { transfer: [moved.buffer] });
    buffers.give(moved);
    buffers.give(whole);
    buffers.give(whole);
    buffers.give(new Uint8Array(whole.buffer));
    expect(buffers.size).toBe(1);
    buffers.give(new Uint8Array(16));
    buffers.give(new Uint8Array(16));
    expect(buffers.size).toBe(2);
  });

  it("does not take a shard back a second time after its buffer served another shard", () => {
    const buffers = new ShardBuffers(4);
    const first = new Uint8Array(16);
    buffers.give(first);
    const [again] = buffers.take(1, 16);
    expect(again!.buffer).toBe(first.buffer);
    // The buffer now holds a later shard; the first shard given again must not free it.
    buffers.give(first);
    expect(buffers.size).toBe(0);
  });

  // The page's encoder may write a shard over the buffer it was given and answer that very view:
  // each time it is given back, its buffer serves again.
  it("takes a buffer again each time a shard written over it is given back as the view it was taken as", () => {
    const buffers = new ShardBuffers(4);
    const first = new Uint8Array(16);
    buffers.give(first);
    for (let round = 0; round < 3; round++) {
      const [taken] = buffers.take(1, 16);
      expect(taken?.buffer, `round ${round}`).toBe(first.buffer);
      buffers.give(taken!);
    }
    expect(buffers.size).toBe(1);
  });
});
