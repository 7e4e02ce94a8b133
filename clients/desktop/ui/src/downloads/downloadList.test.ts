import { formatSize } from "../format/sizes";
import { autoResumableShardTasks, canResumeDownload, distributionLabel, formatDownloadBytes, formatDownloadEta, planCollectionDownloads, runCollectionBatch } from "./downloadList";

describe("formatDownloadBytes", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KiB"],
    [102_400, "100 KiB"],
    [5 * 1_048_576, "5.0 MiB"],
    [2 ** 50, "1.00 PiB"],
    // The same text as the file lists give the same size.
    [300_000, formatSize(300_000)],
    [150 * 1_048_576, "150.0 MiB"],
  ])("%s is %s", (value, want) => {
    expect(formatDownloadBytes(value)).toBe(want);
  });
});

describe("formatDownloadEta", () => {
  it.each([
    [0, ""],
    [Number.POSITIVE_INFINITY, ""],
    [1.2, "2s"],
    [59.2, "1m 00s"],
    [3599, "59m 59s"],
    [3600, "1h 00m"],
    [7322, "2h 02m"],
  ])("%s is %j", (value, want) => {
    expect(formatDownloadEta(value)).toBe(want);
  });
});

describe("autoResumableShardTasks", () => {
  const entry = (intentId: string, extra: Record<string, unknown> = {}) => ({ intentId, kind: "shards", visibility: "public", fileSize: 10, completedChunks: 1, totalChunks: 3, ...extra });
  it("chooses unfinished public shard sessions that nothing else holds, in list order", () => {
    const list = [
      entry("a"),
      entry("private", { visibility: "private" }),
      entry("active"),
      entry("reserved"),
      entry("complete", { completedChunks: 3 }),
      entry("empty", { fileSize: 0 }),
      entry("ranged", { kind: "range" }),
      entry(""),
      entry("a"),
      entry("b"),
    ];
    const chosen = autoResumableShardTasks(list, { activeIntentIds: new Set(["active"]), reservedIntentIds: new Set(["reserved"]) });
    expect(chosen.map((e) => e.intentId)).toEqual(["a", "b"]);
    expect(autoResumableShardTasks({ not: "a list" })).toEqual([]);
  });
});

describe("planCollectionDownloads", () => {
  it("queues each file once on its route and skips those already under way or done", () => {
    const plan = planCollectionDownloads(
      [
        { intentId: " x ", fileName: "x.txt" },
        { intentId: "x" },
        { intentId: "secret", encrypted: true },
        { intentId: "closed", access: "private", fileName: "c" },
        { intentId: "running" },
        { intentId: "current" },
        { intentId: "done" },
        { intentId: "" },
      ],
      { activeIntentIds: new Set(["running"]), completedIntentIds: new Set(["done"]), currentShardIntentId: "current" },
    );
    expect(plan.queued).toEqual([
      { intentId: "x", fileName: "x.txt", route: "public" },
      { intentId: "secret", fileName: "secret", route: "private" },
      { intentId: "closed", fileName: "c", route: "private" },
    ]);
    expect(plan.skippedIntentIds).toEqual(["running", "current", "done"]);
  });
});

describe("runCollectionBatch", () => {
  it("counts each item's outcome and goes on after a failure", async () => {
    const seen: Array<[number, number, string]> = [];
    const result = await runCollectionBatch(
      [{ intentId: "a" }, { intentId: "b" }, { intentId: "c" }],
      async (item) => {
        if (item.intentId === "b") throw new Error("offline");
      },
      { onProgress: (i, n, item) => seen.push([i, n, item.intentId]), delayMs: 1 },
    );
    expect(result).toEqual({ ok: 2, fail: 1, succeededIntentIds: ["a", "c"], failedIntentIds: ["b"] });
    expect(seen).toEqual([
      [0, 3, "a"],
      [1, 3, "b"],
      [2, 3, "c"],
    ]);
  });
});

describe("canResumeDownload and distributionLabel", () => {
  it.each([
    ["paused", true],
    ["error", true],
    ["running", false],
    ["completed", false],
    [undefined, false],
  ])("status %s resumable: %s", (status, want) => {
    expect(canResumeDownload({ status })).toBe(want);
  });

  it.each([
    ["en", { access_reason: "owner_deleted" }, "Deleted by the owner"],
    ["zh", { accessReason: "billing_expired" }, "存储期已到期"],
    ["en", { access_reason: "something_new" }, "something_new"],
    ["en", { access_reason: "constructor" }, "constructor"],
    ["en", {}, ""],
  ] as const)("%s %j is %j", (locale, intent, want) => {
    expect(distributionLabel(locale, intent)).toBe(want);
  });
});
