import type { DownloadsBridge } from "../../../bridge/bridge";
import type { CollectionDownload } from "../../../downloads/downloadList";
import { t } from "../../../texts/translate";
import { collectionItemDownload, runCollectionDownload, type CollectionBatchDeps } from "./collectionDownload";
import { setup } from "./downloadFixture";
import { resumableLine, resumableTransportLabel } from "./resumableList";
import {
  ALREADY_RUNNING,
  ANOTHER_SHARD_RUNNING,
  INTENT_CHANGED,
  NO_SHARD_PLAN,
  partialChanged,
  resumeShardDownload,
  SHARD_UNAVAILABLE,
  type DownloadOutcome,
  type PartialDownload,
} from "./runDownload";
import { partialOf } from "./useDownloads";

const ID = "ef".repeat(32);

describe("the unfinished-downloads list", () => {
  it.each([
    ["shards", "transport_miner_direct"],
    ["range", "transport_gateway_relay"],
    [undefined, "transport_gateway_relay"],
  ])("an entry of kind %s is labelled %s", (kind, want) => expect(resumableTransportLabel(kind)).toBe(want));

  it.each([
    {
      name: "a ranged download",
      entry: { kind: "range", bytesDone: 1024 * 1024, fileSize: 4 * 1024 * 1024, percent: 25, visibility: "public" },
      want: `1.0 MiB / 4.0 MiB · 25% · ${t("en", "transport_gateway_relay")}`,
    },
    {
      name: "a private shard download",
      entry: { kind: "shards", bytesDone: 512, fileSize: 2048, percent: 25, visibility: "private" },
      want: `512 B / 2.0 KiB · 25% · ${t("en", "transport_miner_direct")} · ${t("en", "data_download_source_private")}`,
    },
    { name: "an entry without a percent", entry: { kind: "shards", bytesDone: 300, fileSize: 900, visibility: "public" }, want: `300 B / 900 B · 33% · ${t("en", "transport_miner_direct")}` },
    { name: "nonsense figures", entry: { kind: "range", bytesDone: "x", fileSize: -1, percent: 400 }, want: `0 B / 0 B · 100% · ${t("en", "transport_gateway_relay")}` },
  ])("$name", ({ entry, want }) => expect(resumableLine("en", entry)).toBe(want));
});

describe("resuming a shard download of the native list", () => {
  it.each([
    { name: "the same size and root", size: 10, root: "0xABCD", want: false },
    { name: "another size", size: 11, root: "abcd", want: true },
    { name: "another root", size: 10, root: "abce", want: true },
    { name: "an entry that knows no root", size: 10, root: "anything", partialRoot: " ", want: false },
  ])("$name: changed is $want", ({ size, root, partialRoot, want }) => {
    expect(partialChanged({ fileSize: 10, fileRoot: partialRoot ?? "abcd" }, size, root)).toBe(want);
  });

  const partial: PartialDownload = { intentId: ID, fileName: "a.bin", fileSize: 10, fileRoot: "", visibility: "public" };
  it.each([
    { name: "without a native shard session", patch: { downloads: null }, running: false, want: SHARD_UNAVAILABLE },
    { name: "while another shard download runs", patch: {}, running: true, want: ANOTHER_SHARD_RUNNING },
    { name: "when the intent has no shard plan", patch: {}, running: false, want: NO_SHARD_PLAN },
  ])("is refused $name", async ({ patch, running, want }) => {
    const { deps } = setup({ plan: { file_size: 10 } });
    if ("downloads" in patch) deps.downloads = null;
    if ("status" in patch) deps.downloads = { ...deps.downloads!, shardStatus: async () => ({ status: patch.status }) } as DownloadsBridge;
    await expect(resumeShardDownload({ ...deps, shardRunning: () => running }, partial)).rejects.toThrow(want);
  });

  // A download that failed (too few shards) leaves its native session "running": the continue
  // goes on to read the file's plan instead of being refused as already running.
  it("continues past a native session that a failed download left running", async () => {
    const { deps } = setup({ plan: { file_size: 10 } });
    deps.downloads = { ...deps.downloads!, shardStatus: async () => ({ status: "running" }) } as DownloadsBridge;
    await expect(resumeShardDownload({ ...deps, shardRunning: () => false }, partial)).rejects.toThrow(NO_SHARD_PLAN);
  });

  it("reads a list entry into the partial download it resumes", () => {
    expect(partialOf({ intentId: ID, fileSize: 7, kind: "shards", visibility: "private", fileRoot: "aa" })).toEqual({ intentId: ID, fileName: ID, fileSize: 7, fileRoot: "aa", visibility: "private" });
    expect(INTENT_CHANGED).toBe("intent changed since the partial download");
  });
});

describe("one item of a collection batch", () => {
  const item: CollectionDownload & { fileSize: number } = { intentId: ID, fileName: "notes.txt", route: "public", fileSize: 0 };

  it("takes the ranged road when the plan gives no shard plan", async () => {
    const { deps, saved } = setup({ plan: { file_size: 50, file_name: "notes.txt" } });
    await expect(collectionItemDownload(deps, item)).resolves.toMatchObject({ kind: "saved", road: "ranged" });
    expect(saved).toEqual([]);
  });

  it("tries the page's own download when the ranged transfer does not complete", async () => {
    const { deps, started } = setup({ plan: { file_size: 50, file_name: "notes.txt" } }, { status: "error", error: "gateway gone" });
    // The page's own download reads the manifest's erasure layout, which this one lacks.
    await expect(collectionItemDownload(deps, item)).rejects.toThrow("manifest erasure layout is invalid");
    expect(started.length).toBe(1);
  });

  it("falls to the page's own download without a file size", async () => {
    const { deps, started, saved } = setup({ plan: { file_name: "notes.txt", erasure: { data_shards: 4, parity_shards: 2 } } });
    await expect(collectionItemDownload(deps, item)).resolves.toMatchObject({ kind: "saved", road: "browser" });
    expect([started, saved]).toEqual([[], ["notes.txt"]]);
  });

  it("is refused while its native download runs", async () => {
    const { deps } = setup({});
    deps.downloads = { ...deps.downloads!, active: async () => [{ intentId: ID, status: "running" }] } as DownloadsBridge;
    await expect(collectionItemDownload(deps, item)).rejects.toThrow(ALREADY_RUNNING);
  });
});

describe("a collection batch", () => {
  const items = [
    { intentId: "01", fileName: "a.txt" },
    { intentId: "02", fileName: "b.txt" },
    { intentId: "03", fileName: "c.txt" },
    { intentId: "04", fileName: "d.txt" },
    { intentId: "05", fileName: "e.txt", encrypted: true },
  ];

  function batch(patch: Partial<CollectionBatchDeps> = {}) {
    const told: string[] = [];
    const deps: CollectionBatchDeps = {
      download: async (item): Promise<DownloadOutcome> => {
        if (item.intentId === "02") return { kind: "failed", error: new Error("miners gone") };
        return { kind: "saved", road: "shards", path: `/d/${item.fileName}`, fileName: item.fileName };
      },
      activeIntentIds: async () => new Set(["04"]),
      currentShardIntentId: () => "",
      completed: new Set(["05"]),
      locked: false,
      onProgress: (i, total, name) => told.push(`${i}/${total} ${name}`),
      onItem: (item, r) => told.push(`${item.intentId} ${r.ok ? "ok" : "failed"}`),
      delayMs: 0,
      ...patch,
    };
    return { deps, told };
  }

  it("of three files where one fails ends with 2 done, 1 failed and the skipped ones", async () => {
    const { deps, told } = batch();
    await expect(runCollectionDownload(deps, items)).resolves.toEqual({ kind: "summary", ok: 2, fail: 1, skip: 2, ran: true });
    expect(told).toEqual(["1/3 a.txt", "01 ok", "2/3 b.txt", "02 failed", "3/3 c.txt", "03 ok"]);
    expect([...deps.completed].sort()).toEqual(["01", "03", "05"]);
  });

  it("with everything running or fetched only counts the skipped", async () => {
    const { deps, told } = batch({ activeIntentIds: async () => new Set(["01", "02", "03", "04"]) });
    await expect(runCollectionDownload(deps, items)).resolves.toEqual({ kind: "summary", ok: 0, fail: 0, skip: 5, ran: false });
    expect(told).toEqual([]);
  });

  it("waits for the unlock when a private file is queued", async () => {
    const { deps, told } = batch({ locked: true, completed: new Set() });
    await expect(runCollectionDownload(deps, items)).resolves.toEqual({ kind: "locked" });
    expect(told).toEqual([]);
  });

  it("counts a cancelled item as failed", async () => {
    const { deps } = batch({ download: async () => ({ kind: "cancelled" }) });
    await expect(runCollectionDownload(deps, items.slice(0, 1))).resolves.toMatchObject({ ok: 0, fail: 1 });
  });
});
