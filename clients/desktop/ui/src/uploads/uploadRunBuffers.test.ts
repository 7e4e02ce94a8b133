// The buffers a run sends its shards from: each shard's buffer, once its send is over, takes a
// shard of a later segment, and every shard still reaches its miner whole.
import { afterEach, describe, expect, it } from "vitest";
import { fakeMiner, FakeUploadNetwork, quickRunOptions } from "../testing/engineFakes";
import { MIB } from "../format/sizes";
import { decodeShards } from "./erasure";
import { resetSegmentEncoder } from "./segmentEncoder";
import { resetSidecarCooldowns } from "./sidecarUpload";
import { upload } from "./uploadRun";
import { seededBytes } from "../../test/seededBytes";

afterEach(() => {
  resetSidecarCooldowns();
  resetSegmentEncoder();
});

const SEGMENT = 4 * MIB;

describe("the sending's shard buffers", () => {
  it("sends later segments' shards from the buffers earlier shards were sent from, every shard whole", { timeout: 240_000 }, async () => {
    const file = seededBytes(3 * SEGMENT + 1000, 5);
    // The sidecar sees each shard's bytes where they lie, then leaves the shard to HTTP.
    const sent: { segment: number; buffer: ArrayBufferLike }[] = [];
    const bridge = {
      uploadDirect: async (payload: unknown) => {
        const { data, segment_id } = payload as { data?: Uint8Array; segment_id: number };
        if (data) sent.push({ segment: segment_id, buffer: data.buffer });
        return { ok: false, code: "no_route", error: "no route to the miner" };
      },
      cancelDirect: async () => null,
    };
    const net = new FakeUploadNetwork([fakeMiner(1), fakeMiner(2), fakeMiner(3), fakeMiner(4)]);
    const result = await upload(net, quickRunOptions(net, { fileName: "survey.bin", data: file, shardChunkBytes: 256 * 1024 }), { bridge });
    // Each segment rebuilt from four of its shards as the miners hold them.
    for (let i = 0; i < 4; i++) {
      const length = Math.min(SEGMENT, file.length - i * SEGMENT);
      const shards = [0, 1, 2, 3, 4, 5].map((s) => (s === i || s === 5 - i ? null : (net.stored.get(`${result.intentId}:${i}:${s}`) ?? null)));
      const back = decodeShards(shards, 4, 2, length);
      expect(back && Buffer.from(back).equals(Buffer.from(file.subarray(i * SEGMENT, i * SEGMENT + length)))).toBe(true);
    }
    // The three whole segments' shards went through the sidecar as bytes (the last one's are too
    // small to). Segment 2 is made once segment 0 is all sent, each shard over a buffer an earlier
    // shard was sent from.
    const buffersOf = (segment: number) => new Set(sent.filter((s) => s.segment === segment).map((s) => s.buffer));
    expect([0, 1, 2].map((i) => buffersOf(i).size)).toEqual([6, 6, 6]);
    const earlier = new Set([...buffersOf(0), ...buffersOf(1)]);
    expect([...buffersOf(2)].every((buffer) => earlier.has(buffer))).toBe(true);
  });
});
