// @vitest-environment node
import { ApiError } from "../chain/http/apiError";
import { bytesToBase64 } from "../encoding/base64";
import { recordingFormat } from "../testing/planTestFormat";
import { ResumeMismatchError } from "./resumeTarget";
import { ProgressReporter, type UploadProgressSnapshot } from "./uploadProgress";
import { MIB } from "../format/sizes";
import { planUpload } from "./uploadPlan";
import { type IntentShardEntry, type RunStartDeps, type RunStartGateway, startUploadRun } from "./uploadRunStart";
import type { UploadRunOptions } from "./uploadRunOptions";

const OWNER = "0x00000000000000000000000000000000000000f1";
const ID = "12".repeat(32);
const NOW = 1_800_000_000;

function bytes(n: number, seed = 1): Uint8Array {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = (i * seed + 3) & 0xff;
  return out;
}

class FakeGateway implements RunStartGateway {
  views = new Map<string, unknown>();
  shards: IntentShardEntry[] | Error = [];
  async getIntent(id: string) {
    const v = this.views.get(id);
    if (v === undefined) throw new ApiError("not found", { status: 404 });
    return v;
  }
  async listUserIntents() {
    return { intents: [...this.views.entries()].map(([id, v]) => ({ intent_id: id, file_root: (v as { file_root: string }).file_root })) };
  }
  async getIntentShards() {
    if (this.shards instanceof Error) throw this.shards;
    return { shards: this.shards };
  }
}

function setup(record: { intentId: string; fileRoot: string } | null = null) {
  const format = recordingFormat();
  const sizes: unknown[] = [];
  const deps: RunStartDeps = {
    format,
    resolveSegmentSizeForChain: (input) => {
      sizes.push(input);
      return input.resumeStoredSegmentSize ? input.resumeStoredSegmentSize - (input.encrypted ? 16 : 0) : 4 * MIB;
    },
    loadRecord: async () => record,
    reconcileCreate: async () => false,
    committedSegmentsFromShards: (shards, k, distinct) => (shards.filter((s) => s.committed).length >= k ? [0] : []).concat(distinct > 5 ? [99] : []),
    settledSlotsFromShards: (shards) => new Map(shards.filter((s) => s.committed).map((s) => [`${s.segmentId}:${s.shardIndex}`, s.minerAddress ?? ""])),
    unwrapDataKey: async () => new Uint8Array(32).fill(5),
    now: () => NOW,
  };
  const snapshots: UploadProgressSnapshot[] = [];
  const reporter = new ProgressReporter(undefined, (s) => snapshots.push(s));
  return { format, sizes, deps, snapshots, reporter };
}

function options(extra: Partial<UploadRunOptions> = {}): UploadRunOptions {
  return { master: OWNER, fileName: "a.bin", dataShards: 4, parityShards: 2, ...extra };
}

describe("the start of an upload run", () => {
  it("a new public file: planned once, totals reported, a deadline a week ahead", async () => {
    const s = setup();
    const start = await startUploadRun(new FakeGateway(), options({ data: bytes(5 * MIB) }), s.reporter, s.deps);
    expect(start).toMatchObject({ fileSize: 5 * MIB, plainSegmentSize: 4 * MIB, target: null, encryption: null, deadline: NOW + 604_800, doneSegments: [] });
    expect(start.plan.plainSegments).toBe(2);
    expect(start.bytesTotal).toBe(6 * MIB + 6 * (MIB / 4));
    expect(s.snapshots.map((x) => x.stage)).toEqual(["init", "erasure", "erasure"]);
    expect(s.snapshots[2]).toMatchObject({ segmentsTotal: 2, shardsTotal: 12, bytesTotal: start.bytesTotal });
    expect(s.sizes).toEqual([{ fileSize: 5 * MIB, profile: "legacy", encrypted: false }]);
  });

  it.each([
    ["no data", {}, "upload requires data or readSegment"],
    ["a reader without a size", { readSegment: async () => new Uint8Array(0) }, "upload requires a positive safe-integer fileSize"],
    ["an empty file", { data: new Uint8Array(0) }, "upload requires a positive safe-integer fileSize"],
    ["a public collection upload", { data: bytes(3), collectionId: " c1 " }, "collection uploads must be private: a public intent has no key envelope"],
  ])("%s is refused", async (_name, extra, message) => {
    const s = setup();
    await expect(startUploadRun(new FakeGateway(), options(extra), s.reporter, s.deps)).rejects.toThrow(message);
  });

  it("a stored upload of the same file is continued with what it already holds", async () => {
    const data = bytes(5 * MIB);
    const plan = await planUpload({ data, segmentSize: 4 * MIB, dataShards: 4, parityShards: 2, format: recordingFormat() });
    const gw = new FakeGateway();
    gw.views.set(ID, { status: "pending", file_root: plan.fileRoot, file_size: 5 * MIB, segment_size: 4 * MIB, segments: [{}, {}], locked_fee_wei: "9" });
    gw.shards = [0, 1, 2, 3].map((i) => ({ segmentId: 0, shardIndex: i, committed: true, minerAddress: `0xm${i}` }));
    const s = setup({ intentId: ID, fileRoot: plan.fileRoot });
    const start = await startUploadRun(gw, options({ data }), s.reporter, s.deps);
    expect(start.target).toMatchObject({ intentId: ID, lockedFee: "9" });
    expect(start.doneSegments).toEqual([0]);
    expect(start.settledSlots.get("0:3")).toBe("0xm3");
    expect(s.snapshots.at(-1)).toMatchObject({ stage: "creating_intent", intentId: ID });
    expect(s.sizes).toEqual([{ fileSize: 5 * MIB, profile: "legacy", encrypted: false, resumeStoredSegmentSize: 4 * MIB }]);
  });

  // The chain records the stored length of the first segment as the intent's segment size, so a
  // file of one segment reads back with its own length there.
  it.each([
    ["public", null, 3 * MIB + 5, 3 * MIB + 5],
    ["private", { dataKey: new Uint8Array(32).fill(5), nonceBase: new Uint8Array(32).fill(6) }, 3 * MIB + 5 + 16, 3 * MIB + 5 + 16],
  ])("a stored %s file of one segment is continued under the segment size of its profile", async (_name, keys, fileSize, segmentSize) => {
    const data = bytes(3 * MIB + 5);
    const plan = await planUpload({ data, segmentSize: 4 * MIB, encryption: keys, dataShards: 4, parityShards: 2, format: recordingFormat() });
    const gw = new FakeGateway();
    const encryption = keys ? { encryption: { nonce_base64: bytesToBase64(keys.nonceBase) } } : { encryption: {} };
    gw.views.set(ID, { status: "pending", file_root: plan.fileRoot, file_size: fileSize, segment_size: segmentSize, segments: [{}], ...encryption });
    const s = setup();
    const start = await startUploadRun(gw, options({ data, resumeIntentId: ID, ...(keys ? { encryption: keys, ownerVaultKey: new Uint8Array(32).fill(9) } : {}) }), s.reporter, s.deps);
    expect(start.target?.intentId).toBe(ID);
    expect(start.plainSegmentSize).toBe(4 * MIB);
    expect(start.plan.fileRoot).toBe(plan.fileRoot);
    expect(s.sizes).toEqual([{ fileSize: 3 * MIB + 5, profile: "legacy", encrypted: keys !== null }]);
  });

  it("a one-segment target that the profile would cut in two is no continuation", async () => {
    const data = bytes(5 * MIB);
    const plan = await planUpload({ data, segmentSize: 8 * MIB, dataShards: 4, parityShards: 2, format: recordingFormat() });
    const gw = new FakeGateway();
    // Stored as one segment of 8 MiB; the profile's 4 MiB makes two.
    gw.views.set(ID, { status: "pending", file_root: plan.fileRoot, file_size: 5 * MIB, segment_size: 5 * MIB, segments: [{}] });
    const s = setup();
    await expect(startUploadRun(gw, options({ data, resumeIntentId: ID }), s.reporter, s.deps)).rejects.toBeInstanceOf(ResumeMismatchError);
  });

  it("a shard list that cannot be read starts the continued intent with nothing done", async () => {
    const data = bytes(100);
    const plan = await planUpload({ data, segmentSize: 4 * MIB, dataShards: 4, parityShards: 2, format: recordingFormat() });
    const gw = new FakeGateway();
    gw.views.set(ID, { status: "pending", file_root: plan.fileRoot, file_size: 100 });
    gw.shards = new Error("down");
    const s = setup({ intentId: ID, fileRoot: plan.fileRoot });
    const start = await startUploadRun(gw, options({ data }), s.reporter, s.deps);
    expect(start.target?.intentId).toBe(ID);
    expect([start.doneSegments, start.settledSlots.size]).toEqual([[], 0]);
  });

  it("a file changed in place drops the stored target and is planned again for a new intent", async () => {
    const gw = new FakeGateway();
    gw.views.set(ID, { status: "pending", file_root: "9".repeat(64), file_size: 100, segment_size: 8 * MIB });
    const s = setup({ intentId: ID, fileRoot: "9".repeat(64) });
    const start = await startUploadRun(gw, options({ data: bytes(100, 7) }), s.reporter, s.deps);
    expect(start.target).toBeNull();
    expect(start.plainSegmentSize).toBe(4 * MIB);
    expect(s.sizes).toHaveLength(2);
    expect(s.snapshots.some((x) => x.stage === "creating_intent")).toBe(false);
  });

  it("the same change with an explicit intent fails with the mismatch", async () => {
    const gw = new FakeGateway();
    gw.views.set(ID, { status: "pending", file_root: "9".repeat(64), file_size: 100 });
    const s = setup();
    await expect(startUploadRun(gw, options({ data: bytes(100, 7), resumeIntentId: ID }), s.reporter, s.deps)).rejects.toBeInstanceOf(ResumeMismatchError);
  });

  it("a continued private intent is planned with its own unwrapped key and nonce base", async () => {
    const data = bytes(5 * MIB);
    const nonceBase = new Uint8Array(32).fill(6);
    const key = new Uint8Array(32).fill(5);
    const plan = await planUpload({ data, segmentSize: 4 * MIB, encryption: { dataKey: key, nonceBase }, dataShards: 4, parityShards: 2, format: recordingFormat() });
    const gw = new FakeGateway();
    gw.views.set(ID, { status: "pending", file_root: plan.fileRoot, file_size: 5 * MIB + 32, segment_size: 4 * MIB + 16, segments: [{}, {}], encryption: { nonce_base64: bytesToBase64(nonceBase) } });
    const s = setup({ intentId: ID, fileRoot: plan.fileRoot });
    const caller = { dataKey: new Uint8Array(32).fill(1), nonceBase: new Uint8Array(32).fill(2) };
    const start = await startUploadRun(gw, options({ data, encryption: caller, ownerVaultKey: new Uint8Array(32).fill(9) }), s.reporter, s.deps);
    expect(start.target?.intentId).toBe(ID);
    expect(start.encryption).toEqual({ dataKey: key, nonceBase });
    expect(start.plan.fileRoot).toBe(plan.fileRoot);
    expect(s.sizes).toEqual([{ fileSize: 5 * MIB, profile: "legacy", encrypted: true, resumeStoredSegmentSize: 4 * MIB + 16 }]);
  });

  it("without owner key material a stored private intent is not continued", async () => {
    const gw = new FakeGateway();
    gw.views.set(ID, { status: "pending", file_root: "9".repeat(64), file_size: 132, segment_size: 4 * MIB + 16, encryption: { nonce_base64: bytesToBase64(new Uint8Array(32)) } });
    const s = setup({ intentId: ID, fileRoot: "9".repeat(64) });
    const caller = { dataKey: new Uint8Array(32).fill(1), nonceBase: new Uint8Array(32).fill(2) };
    const start = await startUploadRun(gw, options({ data: bytes(116), encryption: caller }), s.reporter, s.deps);
    expect(start.target).toBeNull();
    expect(start.encryption).toBe(caller);
  });
});
