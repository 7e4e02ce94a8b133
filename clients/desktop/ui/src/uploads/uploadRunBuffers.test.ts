// The buffers a run sends its shards from: a file read segment by segment (as the desktop's
// queue reads one) is sent from a few buffers used again segment after segment, and every shard
// still reaches its miner whole.
import { afterEach, describe, expect, it } from "vitest";
import { fakeMiner, FakeUploadNetwork, quickRunOptions } from "../testing/engineFakes";
import { MIB } from "../format/sizes";
import { decodeShards } from "./erasure";
import { handOverSegment } from "./segmentHandOver";
import { resetSegmentEncoder } from "./segmentEncoder";
import { resetSidecarCooldowns } from "./sidecarUpload";
import { upload } from "./uploadRun";
import { seededBytes } from "../../test/seededBytes";

afterEach(() => {
  resetSidecarCooldowns();
  resetSegmentEncoder();
});

const SEGMENT = 4 * MIB;

describe("the sending's buffers", () => {
  it("sends later segments from the buffers earlier ones were sent from, every shard whole", { timeout: 240_000 }, async () => {
    const file = seededBytes(3 * SEGMENT + 1000, 5);
    // The queue's reader: into the buffer it is given when that fits, else a fresh one, handed
    // over to the encoder either way.
    const reads: { index: number; given?: ArrayBufferLike; filled: ArrayBufferLike }[] = [];
    const readSegment = async (index: number, size: number, into?: Uint8Array<ArrayBuffer>) => {
      const bytes = file.subarray(index * size, Math.min(file.length, (index + 1) * size));
      const out = into && into.length === bytes.length ? into : new Uint8Array(bytes.length);
      reads.push({ index, ...(into ? { given: into.buffer } : {}), filled: out.buffer });
      out.set(bytes);
      return handOverSegment(out, async () => bytes.slice());
    };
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
    const result = await upload(net, quickRunOptions(net, { fileName: "survey.bin", readSegment, fileSize: file.length }), { bridge });
    // Each segment rebuilt from four of its shards as the miners hold them.
    for (let i = 0; i < 4; i++) {
      const length = Math.min(SEGMENT, file.length - i * SEGMENT);
      const shards = [0, 1, 2, 3, 4, 5].map((s) => (s === i || s === 5 - i ? null : (net.stored.get(`${result.intentId}:${i}:${s}`) ?? null)));
      const back = decodeShards(shards, 4, 2, length);
      expect(back && Buffer.from(back).equals(Buffer.from(file.subarray(i * SEGMENT, i * SEGMENT + length)))).toBe(true);
    }
    // The three whole segments' shards went through the sidecar (the last one's are too small to
    // go as bytes). Segment 2 is made once segment 0 is all sent, in segment 0's buffers: one for
    // its data shards and one per parity shard.
    const buffersOf = (segment: number) => new Set(sent.filter((s) => s.segment === segment).map((s) => s.buffer));
    expect([0, 1, 2].map((i) => buffersOf(i).size)).toEqual([3, 3, 3]);
    expect(buffersOf(2)).toEqual(buffersOf(0));
    expect(new Set(sent.map((s) => s.buffer)).size).toBe(6);
    // Planning reads every segment once, then the sending does, its first segment into a buffer
    // planning read into.
    expect(reads.map((r) => r.index)).toEqual([0, 1, 2, 3, 0, 1, 2, 3]);
    const planning = new Set(reads.slice(0, 4).map((r) => r.filled));
    expect(reads[4]!.given !== undefined && planning.has(reads[4]!.given)).toBe(true);
  });
});
