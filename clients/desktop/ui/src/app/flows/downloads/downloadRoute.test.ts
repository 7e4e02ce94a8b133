import type { DownloadsBridge } from "../../../bridge/bridge";
import { browserPercent, chooseDownloadRoute, rangedFileSize, runningNativeDownload, sameRoot } from "./downloadRoute";
import { runStoredFileDownload, type StoredFile } from "./runDownload";
import { setup } from "./downloadFixture";

describe("the road a stored file takes", () => {
  const base = { batchRunning: false, stopReason: "", private: false, nativeDownloads: true, nativeShardSession: true };
  it.each([
    { name: "a collection download is running", input: { ...base, batchRunning: true }, want: "batch_busy" },
    { name: "the chain stopped distributing it", input: { ...base, stopReason: "billing_expired" }, want: "not_served" },
    { name: "a public file in the desktop", input: base, want: "public_native" },
    { name: "a private file in the desktop", input: { ...base, private: true }, want: "private_shards" },
    { name: "a public file in a plain browser", input: { ...base, nativeDownloads: false, nativeShardSession: false }, want: "browser" },
    { name: "a private file without a shard session", input: { ...base, private: true, nativeShardSession: false }, want: "browser" },
  ])("$name: $want", ({ input, want }) => expect(chooseDownloadRoute(input).kind).toBe(want));

  it("finds a running or paused native download of the intent, in any case", () => {
    const active = [
      { intentId: "AA", status: "completed" },
      { intentId: "BB", status: "paused" },
    ];
    expect(runningNativeDownload(active, "bb")).toEqual(active[1]);
    expect(runningNativeDownload(active, "aa")).toBeNull();
    expect(runningNativeDownload("nonsense", "aa")).toBeNull();
  });

  it.each([
    { plan: { file_size: 10 }, asset: 3, want: 10 },
    { plan: { fileSize: 0 }, asset: 7, want: 7 },
    { plan: {}, asset: 0, want: null },
    { plan: { file_size: 2 ** 60 }, asset: "x", want: null },
  ])("the ranged road's size of $plan with the asset's $asset is $want", ({ plan, asset, want }) => expect(rangedFileSize(plan, asset)).toBe(want));

  it("compares roots without case, blanks or 0x and writes the page road's whole percent", () => {
    expect(sameRoot(" 0xABcd", "abcd ")).toBe(true);
    expect(sameRoot("abcd", "abce")).toBe(false);
    expect([browserPercent(1, 3), browserPercent(5, 0), browserPercent(3, 3)]).toEqual([33, 0, 100]);
  });
});

describe("falling from one road to the next", () => {
  const ID = "cd".repeat(32);
  const file: StoredFile = { intentId: ID, fileName: "report.pdf", fileSize: 0, private: false, stopReason: "" };

  it("takes the ranged road, without an error, when the plan gives no shard plan", async () => {
    const { deps, started } = setup({ plan: { file_size: 1234, file_name: "report.pdf", file_root: "ff" } });
    const out = await runStoredFileDownload(deps, file);
    expect(out).toEqual({ kind: "saved", road: "ranged", path: "downloads/report.pdf", fileName: "report.pdf" });
    expect(started).toEqual([{ intentId: ID, gatewayUrl: "http://gw.test", fileName: "report.pdf", fileSize: 1234, fileRoot: "ff", segmentRoots: [] }]);
  });

  it("leaves a ranged download that is still running to the native side's events", async () => {
    const { deps } = setup({ plan: { file_size: 1234 } }, { status: "running" });
    expect((await runStoredFileDownload(deps, file)).kind).toBe("started");
  });

  it("falls to the page's own download when the manifest names no file size", async () => {
    const { deps, started, saved } = setup({ plan: { file_name: "report.pdf", erasure: { data_shards: 4, parity_shards: 2 } } });
    const out = await runStoredFileDownload(deps, file);
    expect(started).toEqual([]);
    expect(out).toMatchObject({ kind: "saved", road: "browser" });
    expect(saved).toEqual(["report.pdf"]);
  });

  it("only shows a download of the intent that already runs", async () => {
    const { deps } = setup({});
    deps.downloads = { ...deps.downloads!, active: async () => [{ intentId: ID, status: "running" }] } as DownloadsBridge;
    expect(await runStoredFileDownload(deps, file)).toEqual({ kind: "notice", key: "data_download_desktop_started" });
  });

  it("names why a file the chain no longer serves is not fetched", async () => {
    const { deps, started } = setup({});
    expect(await runStoredFileDownload(deps, { ...file, stopReason: "owner_deleted" })).toEqual({ kind: "notice", key: "data_download_not_served", reason: "owner_deleted" });
    expect(started).toEqual([]);
  });

  it("fails a private file without its key on the page road", async () => {
    const { deps } = setup({ plan: {} });
    deps.downloads = null;
    const out = await runStoredFileDownload(deps, { ...file, private: true });
    expect(out.kind).toBe("failed");
  });
});
