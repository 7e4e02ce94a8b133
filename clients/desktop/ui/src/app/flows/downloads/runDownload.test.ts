import { testCodec } from "../../../../test/segmentCodec";
import { INTENT, minerUrl, shardUrl, storedFile } from "../../../../test/shardPlan";
import type { DownloadsBridge } from "../../../bridge/bridge";
import type { ShardCodec } from "../../../downloads/codec";
import { describeError } from "../../../format/errors";
import { t } from "../../../texts/translate";
import { setup } from "./downloadFixture";
import { publicShardRoad, runStoredFileDownload, type DownloadDeps } from "./runDownload";

// A public file two of whose miners' shards cannot be had: after its rounds the shard road fails
// saying so (the ranged road would ask the gateway, whose copy comes from the same miners, unless
// the gateway says it still reaches enough of them), and the part written so far is left for a
// continue.
describe("the shard road of a file its miners cannot serve", () => {
  const whole = Uint8Array.from({ length: 10_000 }, (_, i) => (i * 13) & 0xff);
  const stored = { intentId: INTENT, fileName: "report.bin", fileSize: whole.length, private: false, stopReason: "" };

  function shortOfShards(gatewayCanServe?: DownloadDeps["gatewayCanServe"]) {
    const file = storedFile([whole.slice(0, 8192), whole.slice(8192)], whole.length, 8192);
    file.serve(Object.fromEntries([2, 3, 4].map((r) => [shardUrl(minerUrl(r), file.hashes[1]![r]!), { status: 503 }])));
    const commands: string[] = [];
    const downloads = {
      active: async () => [],
      shardStart: async () => (commands.push("start"), { completedSegments: [] }),
      shardWrite: async (_id: string, index: number) => (commands.push(`write ${index}`), { completedSegments: 1, totalSegments: 2, bytesDone: 8192, percent: 81 }),
      shardFinish: async () => (commands.push("finish"), { path: "/x" }),
      shardCancel: async () => (commands.push("cancel"), null),
      shardStatus: async () => null,
      start: async () => (commands.push("ranged"), { status: "completed", path: "downloads/report.bin" }),
    } as unknown as DownloadsBridge;
    const deps: DownloadDeps = { ...setup(file.plan).deps, api: file.api, downloads, codec: { ...testCodec }, allowLocalEndpoints: true, ...(gatewayCanServe ? { gatewayCanServe } : {}) };
    return { file, commands, deps };
  }

  // Runs a road to its end with the retries' waits skipped.
  async function ended<T>(road: () => Promise<T>): Promise<T> {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const run = road();
      await vi.runAllTimersAsync();
      return await run;
    } finally {
      vi.useRealTimers();
    }
  }

  it.each([
    ["the gateway says it cannot rebuild the file either", async () => false, false],
    ["the gateway's health cannot be read", async () => Promise.reject(new Error("offline")), false],
    ["no health read is given", undefined, false],
    ["the gateway says it reaches enough shards", async () => true, true],
  ])("when %s", async (_name, gatewayCanServe, ranged) => {
    const { commands, deps } = shortOfShards(gatewayCanServe);
    const outcome = await ended(() => runStoredFileDownload(deps, stored));
    if (ranged) {
      expect(outcome).toEqual({ kind: "saved", road: "ranged", path: "downloads/report.bin", fileName: "report.bin" });
      expect(commands).toEqual(["start", "write 0", "ranged"]);
    } else {
      expect(outcome).toMatchObject({ kind: "failed", error: { name: "TooFewShardsError" } });
      expect(commands).toEqual(["start", "write 0"]);
    }
  });

  it("fails with the counts instead of falling through, leaving the session on disk", async () => {
    const { file, commands, deps } = shortOfShards();
    const outcome = await ended(() => publicShardRoad(deps, stored, file.plan));
    expect(outcome).toMatchObject({ kind: "failed" });
    const error = (outcome as { error: unknown }).error;
    expect(error).toMatchObject({ name: "TooFewShardsError", got: 3, needed: 4 });
    expect(describeError(error, "en")).toBe(t("en", "data_download_too_few_shards").replace("{segment}", "2").replace("{got}", "3").replace("{needed}", "4"));
    expect(commands).toEqual(["start", "write 0"]);
  });
});

// The download folder's disk is full: the native side refuses the write saying how much is
// needed, and the download stops there with the bar showing what was written; neither the
// gateway's copy nor the page's own download is tried, as both would land on the same disk.
describe("a download on a full disk", () => {
  const whole = Uint8Array.from({ length: 10_000 }, (_, i) => (i * 7) & 0xff);
  const stored = { intentId: INTENT, fileName: "report.bin", fileSize: whole.length, private: false, stopReason: "" };
  const full = () =>
    Object.assign(new Error("No space left on device: the download needs 1.8 KiB more and the disk of /d has 0 B free"), {
      said: { key: "data_download_disk_full", values: { needed: "1.8 KiB", free: "0 B" } },
    });

  function onAFullDisk(road: "shards" | "ranged") {
    const file = storedFile([whole.slice(0, 8192), whole.slice(8192)], whole.length, 8192);
    file.serve();
    const commands: string[] = [];
    const snapshots: Record<string, unknown>[] = [];
    const downloads = {
      active: async () => [],
      shardStart: async () => (commands.push("start"), { completedSegments: [] }),
      shardWrite: async (_id: string, index: number) => {
        commands.push(`write ${index}`);
        if (road === "shards" && index === 1) throw full();
        return { completedSegments: 1, totalSegments: 2, bytesDone: 8192, percent: 81 };
      },
      shardFinish: async () => {
        commands.push("finish");
        throw new Error("the shard road cannot finish");
      },
      shardStatus: async () => null,
      start: async () => {
        commands.push("ranged");
        throw full();
      },
    } as unknown as DownloadsBridge;
    const { deps: base, saved } = setup(file.plan);
    const deps: DownloadDeps = { ...base, api: file.api, downloads, codec: { ...testCodec }, allowLocalEndpoints: true, onSnapshot: (s) => void (s && snapshots.push(s)) };
    return { commands, snapshots, saved, deps };
  }

  it.each([
    ["a segment's write", "shards", ["start", "write 0", "write 1"]],
    ["the gateway copy's start", "ranged", ["start", "write 0", "write 1", "finish", "ranged"]],
  ] as const)("fails at %s saying how much is needed, and tries no other road", async (_name, road, sent) => {
    const { commands, snapshots, saved, deps } = onAFullDisk(road);
    const outcome = await runStoredFileDownload(deps, stored);
    expect(outcome).toMatchObject({ kind: "failed" });
    expect(describeError((outcome as { error: unknown }).error, "en")).toBe(t("en", "data_download_disk_full").replace("{needed}", "1.8 KiB").replace("{free}", "0 B"));
    expect(commands).toEqual(sent);
    expect(saved).toEqual([]);
    if (road === "shards") expect(snapshots.at(-1)).toMatchObject({ status: "error", bytesDone: 8192, source: "shards", error: expect.stringContaining("No space left on device") });
  });
});

// A public segment whose data shards all came is handed to the native write as those shards'
// own bytes, in order, without a copy of the segment made from them; once written (the session
// has taken the bytes, as the native one has when its write answers) they are released.
describe("the public shard road's writes", () => {
  function road(file: ReturnType<typeof storedFile>, write: (index: number, given: readonly Uint8Array[]) => void, codec: ShardCodec = testCodec) {
    const downloads = {
      active: async () => [],
      shardStart: async () => ({ completedSegments: [] }),
      shardWrite: async (_id: string, index: number, given: readonly Uint8Array[]) => (write(index, given), { completedSegments: index + 1, totalSegments: 2, bytesDone: 0, percent: 0 }),
      shardFinish: async () => ({ path: "/d/report.bin" }),
      shardStatus: async () => null,
    } as unknown as DownloadsBridge;
    return { ...setup(file.plan).deps, api: file.api, downloads, codec: { ...codec }, allowLocalEndpoints: true } satisfies DownloadDeps;
  }
  const whole = Uint8Array.from({ length: 10_000 }, (_, i) => (i * 11) & 0xff);
  const stored = { intentId: INTENT, fileName: "report.bin", fileSize: whole.length, private: false, stopReason: "" };

  it("send each segment's data shards as they were fetched", async () => {
    const file = storedFile([whole.slice(0, 8192), whole.slice(8192)], whole.length, 8192);
    file.serve();
    const parts = new Map<number, readonly Uint8Array[]>();
    const deps = road(file, (index, given) =>
      parts.set(
        index,
        given.map((p) => p.slice()),
      ),
    );
    await expect(publicShardRoad(deps, stored, file.plan)).resolves.toMatchObject({ kind: "saved", road: "shards" });
    expect([...parts.keys()]).toEqual([0, 1]);
    expect(parts.get(0)!.map((p) => p.length)).toEqual([2048, 2048, 2048, 2048]);
    expect(parts.get(1)!.map((p) => p.length)).toEqual([452, 452, 452, 452]);
    for (const [index, given] of parts) {
      given.forEach((p, r) => expect(p).toEqual(file.shards[index]![r]!.subarray(0, p.length)));
    }
  });

  it.each([
    ["every data shard came", [] as number[]],
    ["a data shard was rebuilt from parity", [1]],
  ])("release a segment's buffers once it is written when %s, never before", async (_name, missing) => {
    const file = storedFile([whole.slice(0, 8192), whole.slice(8192)], whole.length, 8192);
    file.serve(Object.fromEntries(missing.map((r) => [shardUrl(minerUrl(r), file.hashes[0]![r]!), { status: 503 }])));
    const given = new Map<number, readonly Uint8Array[]>();
    const whenWritten: number[] = [];
    // The stand-in decoder needs every data shard: the first segment rebuilt is the test's copy.
    const rebuilt: Uint8Array[] = [];
    const decodeShards: ShardCodec["decodeShards"] = (shards, k, m, length) =>
      length === 8192 && shards[1] === null ? (rebuilt.push(whole.slice(0, 8192)), rebuilt.at(-1)!) : testCodec.decodeShards(shards, k, m, length);
    const deps = road(
      file,
      (index, parts) => {
        given.set(index, parts);
        whenWritten.push(parts.reduce((sum, p) => sum + p.length, 0));
      },
      { ...testCodec, decodeShards },
    );
    await expect(publicShardRoad(deps, stored, file.plan)).resolves.toMatchObject({ kind: "saved", road: "shards" });
    // Whole while the session reads them, empty after.
    expect(whenWritten).toEqual([8192, 1808]);
    for (const parts of given.values()) for (const p of parts) expect(p.byteLength).toBe(0);
    expect(rebuilt.length).toBe(missing.length);
    for (const segment of rebuilt) expect(segment.byteLength).toBe(0);
  });
});
