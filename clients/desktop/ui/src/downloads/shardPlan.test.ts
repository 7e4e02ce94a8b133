import { INTENT, storedFile } from "../../test/shardPlan";
import { merkleRoot, testCodec } from "../../test/segmentCodec";
import { decodeSegment, downloadSegmentShards } from "./segmentShards";
import { segmentLengthFor } from "./segmentGeometry";
import { runShardDownload, type ShardSession } from "./shardDriver";
import { shardConnMeta, shardPlanOf } from "./shardPlan";

function bytes(n: number): Uint8Array {
  return Uint8Array.from({ length: n }, (_, i) => (i * 29 + 5) & 0xff);
}

// A file of two segments (8192 and 1808 bytes) as the gateway plans it.
function twoSegments(extra: Record<string, unknown> = {}) {
  const whole = bytes(10_000);
  return { whole, file: storedFile([whole.slice(0, 8192), whole.slice(8192)], whole.length, 8192, extra) };
}

// The same plan in the gateway's camel-case form.
function camelCase(plan: Record<string, unknown>): Record<string, unknown> {
  const segments = (plan.segments as Record<string, unknown>[]).map((s) => ({ segmentId: s.segment_id, shardHashes: s.shard_hashes, segmentRoot: s.segment_root }));
  return {
    segments,
    segmentRoots: plan.segment_roots,
    fileRoot: plan.file_root,
    assignments: plan.assignments,
    erasure: { dataShards: 4, parityShards: 2 },
    fileSize: plan.file_size,
    segmentSize: plan.segment_size,
  };
}

describe("shardPlanOf", () => {
  it.each([
    ["snake-case", (p: Record<string, unknown>) => p],
    ["camel-case", camelCase],
    ["0x-prefixed roots", (p: Record<string, unknown>) => ({ ...p, segment_roots: (p.segment_roots as string[]).map((r) => "0x" + r), file_root: "0x" + String(p.file_root) })],
  ])("reads the %s plan into the layout and the session's request", async (_name, form) => {
    const { file } = twoSegments();
    const plan = await shardPlanOf(form(file.plan), INTENT, "report.bin", 1, merkleRoot);
    expect(plan).toEqual({
      dataShards: 4,
      parityShards: 2,
      request: {
        intentId: INTENT,
        fileName: "report.bin",
        fileSize: 10_000,
        fileRoot: file.plan.file_root,
        segmentSize: 8192,
        totalSegments: 2,
        segmentRoots: file.plan.segment_roots,
      },
    });
  });

  const unusable: [string, Record<string, unknown>, number][] = [
    ["no assignments", { assignments: [] }, 10_000],
    ["no file size and no fallback", { file_size: 0 }, 0],
    ["a fractional file size and no fallback", { file_size: 10_000.5 }, 0],
    ["no segment size", { segment_size: 0 }, 10_000],
    ["no data shards", { erasure: { data_shards: 0, parity_shards: 2 } }, 10_000],
    ["a negative parity count", { erasure: { data_shards: 4, parity_shards: -1 } }, 10_000],
    ["more shards than the code has", { erasure: { data_shards: 200, parity_shards: 100 } }, 10_000],
    ["roots for fewer segments than the file needs", { segment_size: 4096 }, 10_000],
  ];
  it.each(unusable)("gives null for a plan with %s", async (_name, extra, fallback) => {
    const { file } = twoSegments(extra);
    await expect(shardPlanOf(file.plan, INTENT, "report.bin", fallback, merkleRoot)).resolves.toBeNull();
  });

  it("takes the fallback size when the plan states none, and counts segments from it without roots", async () => {
    const { file } = twoSegments({ file_size: undefined, segment_roots: [], segments: [], file_root: "" });
    const plan = await shardPlanOf(file.plan, INTENT, "a.bin", 10_000, merkleRoot);
    expect(plan?.request).toMatchObject({ fileSize: 10_000, totalSegments: 2, segmentRoots: [], fileRoot: "" });
  });

  it.each([
    [
      "a segment root",
      (p: Record<string, unknown>) => ({ ...p, segments: [{ ...(p.segments as object[])[0], segment_root: "0".repeat(64) }] }),
      "manifest segment root does not match its shard hashes",
    ],
    ["the file root", (p: Record<string, unknown>) => ({ ...p, file_root: "1".repeat(64) }), "manifest file root does not match its segment roots"],
  ])("fails on %s that does not match", async (_name, tamper, message) => {
    const { file } = twoSegments();
    await expect(shardPlanOf(tamper(file.plan), INTENT, "report.bin", 10_000, merkleRoot)).rejects.toThrow(message);
  });

  it("drives a shard session that ends with the file's own bytes", async () => {
    const { whole, file } = twoSegments();
    file.serve();
    const plan = (await shardPlanOf(file.plan, INTENT, "report.bin", 10_000, merkleRoot))!;
    const written = new Uint8Array(plan.request.fileSize);
    const session: ShardSession = {
      start: async (request) => {
        expect(request).toEqual({ ...plan.request, visibility: "public" });
        return { completedSegments: [] };
      },
      writeSegment: async (_id, index, parts) => {
        parts.reduce((at, part) => (written.set(part, at), at + part.length), index * plan.request.segmentSize);
        return { completedSegments: index + 1, totalSegments: 2, bytesDone: 0, percent: 0 };
      },
      finish: async () => ({ path: "/downloads/report.bin" }),
      cancel: async () => undefined,
    };
    const out = await runShardDownload({
      session,
      request: { ...plan.request, visibility: "public" },
      fetchSegment: async (index) => {
        const shards = await downloadSegmentShards(file.api, INTENT, file.plan, index, plan.dataShards, plan.parityShards, { codec: testCodec, allowLocalEndpoints: true });
        return decodeSegment(testCodec, shards, plan.dataShards, plan.parityShards, segmentLengthFor(plan.request.fileSize, plan.request.segmentSize, index))!;
      },
    });
    expect(out.path).toBe("/downloads/report.bin");
    expect(written).toEqual(whole);
  });
});

describe("shardConnMeta", () => {
  it("gives the usable origins of the assigned miners once each, the start time and the visibility", () => {
    const plan = {
      assignments: [
        { segment_id: 0, shard_index: 0, endpoint: "https://m1.example.net:9090/" },
        { segment_id: 0, shard_index: 1, endpoint: "https://m1.example.net:9090/shards" },
        { segment_id: 0, shard_index: 2, endpoint: "http://127.0.0.1:9100" },
        { segment_id: 0, shard_index: 3, endpoint: "http://192.168.1.5:9100" },
        { segment_id: 0, shard_index: 4, endpoint: "" },
        { segmentId: 0, shardIndex: 5, endpoint: "http://m2.example.org" },
      ],
    };
    expect(shardConnMeta(plan, "public", 1_700_000_000_123)).toEqual({
      endpoints: ["https://m1.example.net:9090", "http://m2.example.org"],
      startedAt: 1_700_000_000_123,
      visibility: "public",
    });
    expect(shardConnMeta({}, "private", 5)).toEqual({ endpoints: [], startedAt: 5, visibility: "private" });
  });
});
