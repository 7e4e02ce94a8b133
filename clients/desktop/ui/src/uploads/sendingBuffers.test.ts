import { describe, expect, it } from "vitest";
import { SendingBuffers } from "./sendingBuffers";

// A segment's shards as sending makes them in place: four data shards in the segment's buffer,
// two parity shards in buffers of their own.
function inPlace(segment: Uint8Array<ArrayBuffer>, shardLength: number) {
  const data = [0, 1, 2, 3].map((s) => segment.subarray(s * shardLength, (s + 1) * shardLength));
  const parity = [new Uint8Array(shardLength), new Uint8Array(shardLength)];
  return [...data, ...parity];
}

describe("SendingBuffers", () => {
  it("holds a segment's buffers while its shards are sent and gives them to a later segment once released", () => {
    const buffers = new SendingBuffers();
    const segment = new Uint8Array(64);
    const shards = inPlace(segment, 16);
    buffers.hold(shards, 4, [segment]);
    expect(buffers.takeSegment()).toBeUndefined();
    expect(buffers.takeParity(2, 16)).toBeUndefined();
    buffers.release(shards);
    expect(buffers.takeSegment()).toBe(segment);
    expect(buffers.isOurs(segment.subarray(8))).toBe(true);
    const parity = buffers.takeParity(2, 16)!;
    expect(parity.map((p) => p.buffer)).toEqual(shards.slice(4).map((p) => p.buffer));
    // Released once: a second release gives nothing more.
    buffers.release(shards);
    expect(buffers.takeSegment()).toBeUndefined();
    expect(buffers.takeParity(2, 16)).toBeUndefined();
  });

  it("frees at once a buffer that came back with no shard in it", () => {
    const buffers = new SendingBuffers();
    const copiedFrom = new Uint8Array(64);
    const shards = inPlace(new Uint8Array(64), 16);
    buffers.hold(shards, 4, [copiedFrom]);
    expect(buffers.takeSegment()).toBe(copiedFrom);
  });

  it.each([
    ["too short for the segment's shards", 17, 2],
    ["for another number of parity shards", 16, 3],
  ])("offers no parity buffers %s", (_name, shardLength, count) => {
    const buffers = new SendingBuffers();
    const shards = inPlace(new Uint8Array(64), 16);
    buffers.hold(shards, 4, []);
    buffers.release(shards);
    expect(buffers.takeParity(count, shardLength)).toBeUndefined();
    expect(buffers.takeParity(2, 12)).toHaveLength(2);
  });

  it("keeps no buffer that moved away, is a view, or is one too many", () => {
    const buffers = new SendingBuffers(2);
    const moved = new Uint8Array(32);
    structuredClone(moved, { transfer: [moved.buffer] });
    buffers.keepSegments([moved, new Uint8Array(64).subarray(1) as Uint8Array<ArrayBuffer>]);
    expect(buffers.takeSegment()).toBeUndefined();
    const [a, b, c] = [new Uint8Array(8), new Uint8Array(8), new Uint8Array(8)];
    buffers.keepSegments([a, b, c, a]);
    expect([buffers.takeSegment(), buffers.takeSegment(), buffers.takeSegment()]).toEqual([b, a, undefined]);
  });

  it("takes back no parity whose buffers moved away or are shared", () => {
    const buffers = new SendingBuffers();
    const moved = inPlace(new Uint8Array(64), 16);
    buffers.hold(moved, 4, []);
    for (const p of moved.slice(4)) structuredClone(p, { transfer: [p.buffer] });
    buffers.release(moved);
    const shared = new Uint8Array(16);
    const twice = [...inPlace(new Uint8Array(64), 16).slice(0, 4), shared, shared];
    buffers.hold(twice, 4, []);
    buffers.release(twice);
    expect(buffers.takeParity(2, 1)).toBeUndefined();
  });
});
