// The download bar: the snapshot read from native records, its line, the states it shows, the
// native progress that drives it (with the outcome's notice and notification), the reads at
// start and on focus (a late one dropped), and its buttons for native and shard downloads.
import { act } from "react";
import type { DownloadsBridge } from "../../../bridge/bridge";
import { Deferred } from "../../../../test/app/deferred";
import { allByRole, byRole } from "../../../../test/app/queries";
import { harness, Hooks, settle } from "../../../../test/app/rootHarness";
import { DownloadBar } from "../../frame/DownloadBar";
import type { DownloadSnapshot } from "../../store/types";
import { rangedRequestFor } from "./downloadBarActions";
import { downloadBarLine, toDownloadSnapshot, trackPercent } from "./downloadSnapshot";
import { useDownloadWatch } from "./useDownloadWatch";
import { selectNoticeText } from "../../store/selectors";
import { t } from "../../../texts/translate";

const ID = "ab".repeat(32);
const MIB = 1_048_576;
const progress = (over: Record<string, unknown> = {}) => ({
  intentId: ID,
  fileName: "ledger.csv",
  totalBytes: 12 * MIB,
  bytesDone: 3 * MIB,
  percent: 25,
  bytesPerSecond: 2 * MIB,
  etaSeconds: 75,
  status: "running",
  source: "retrieval",
  sources: ["retrieval"],
  endpoints: [],
  startedAt: 1_000,
  path: "",
  error: "",
  ...over,
});
const snap = (over: Record<string, unknown> = {}) => toDownloadSnapshot(progress(over)) as DownloadSnapshot;

// The native downloads the fake shell would answer, with the progress listener the watch adds.
function nativeDownloads(over: Partial<DownloadsBridge> = {}) {
  const listeners: ((payload: unknown) => void)[] = [];
  const calls: string[] = [];
  const bridge = {
    start: vi.fn(async (options: unknown) => (calls.push(`start ${JSON.stringify(options)}`), progress({ status: "completed", bytesDone: 12 * MIB, percent: 100, path: "/d/ledger.csv" }))),
    pause: vi.fn(async (id: string | null) => calls.push(`pause ${id}`)),
    cancel: vi.fn(async (id: string | null) => calls.push(`cancel ${id}`)),
    status: vi.fn(async () => null),
    onProgress: (handler: (payload: unknown) => void) => {
      listeners.push(handler);
      return () => listeners.splice(listeners.indexOf(handler), 1);
    },
    shardStart: vi.fn(),
    shardWrite: vi.fn(),
    shardFinish: vi.fn(),
    shardCancel: vi.fn(),
    shardStatus: vi.fn(),
    list: vi.fn(async () => []),
    active: vi.fn(async () => []),
    onShardProgress: () => () => {},
    ...over,
  } as unknown as DownloadsBridge;
  return { bridge, calls, emit: (payload: unknown) => listeners.forEach((l) => l(payload)), listeners };
}

describe("the download snapshot", () => {
  it.each([
    ["a running record", progress(), { status: "running", percent: 25, bytesDone: 3 * MIB, totalBytes: 12 * MIB, bytesPerSecond: 2 * MIB }],
    ["no intent id", progress({ intentId: "  " }), null],
    ["a size only as fileSize, no percent", { intentId: ID, fileSize: 400, bytesDone: 100, status: "paused" }, { totalBytes: 400, percent: 25, fileName: ID, bytesPerSecond: null }],
    ["more bytes than the size, a percent above 100", progress({ bytesDone: 20 * MIB, percent: 180 }), { bytesDone: 12 * MIB, percent: 100 }],
    ["a status it does not know", progress({ status: "exploded" }), { status: "error" }],
    ["a shard record's null rate", progress({ source: "shards", sources: undefined, bytesPerSecond: null, etaSeconds: null }), { sources: ["shards"], etaSeconds: null }],
  ])("%s", (_name, record, want) => {
    const d = toDownloadSnapshot(record);
    if (want === null) expect(d).toBeNull();
    else expect(d).toMatchObject(want);
  });

  it.each([
    ["everything known", snap(), "en", "3.0 MiB / 12.0 MiB · 25% · 2.0 MiB/s · Time left 1m 15s · Gateway relay"],
    ["no rate or time, through shards", snap({ bytesPerSecond: null, etaSeconds: null, source: "shards", sources: ["shards"] }), "en", "3.0 MiB / 12.0 MiB · 25% · Direct to miners"],
    ["a rate and time left while paused", snap({ status: "paused" }), "en", "3.0 MiB / 12.0 MiB · 25% · Gateway relay"],
    ["a rate and time left after a failure", snap({ status: "error" }), "en", "3.0 MiB / 12.0 MiB · 25% · Gateway relay"],
    ["nothing done yet, in Chinese", snap({ bytesDone: 0, percent: 0, bytesPerSecond: null, etaSeconds: null, sources: ["shards", "retrieval"] }), "zh", "0 B / 12.0 MiB · 0% · 直连 + 网关中转"],
  ] as const)("the line with %s", (_name, d, locale, line) => {
    expect(downloadBarLine(d, locale)).toBe(line);
  });

  it("fills the track to the percent, never below 2", () => {
    expect([0, 1, 2, 57, 100].map((percent) => trackPercent({ percent }))).toEqual([2, 2, 2, 57, 100]);
  });
});

describe("the download bar", () => {
  it.each([
    ["running", { status: "running" }, ["Connection details", "Pause", "Cancel download"], false],
    ["paused", { status: "paused" }, ["Connection details", "Resume", "Cancel download"], false],
    ["failed", { status: "error", error: "gateway answered 502" }, ["Connection details", "Resume", "Cancel download"], true],
  ])("while %s shows its buttons, its line and the track", async (_name, over, buttons, error) => {
    const h = harness();
    h.actions.setDownload(snap(over));
    const view = await h.mount(<DownloadBar />);
    const bar = byRole(view.host, "region", "ledger.csv");
    expect(allByRole(bar, "button").map((b) => b.getAttribute("aria-label") ?? b.textContent)).toEqual(buttons);
    expect(bar.textContent).toContain("3.0 MiB / 12.0 MiB · 25%");
    expect(byRole(bar, "progressbar", "ledger.csv").getAttribute("aria-valuenow")).toBe("25");
    expect(bar.classList.contains("is-error")).toBe(error);
    expect(allByRole(bar, "alert").map((a) => a.textContent)).toEqual(error ? ["gateway answered 502"] : []);
    await view.unmount();
  });

  it.each(["completed", "cancelled"])("is gone once the download is %s", async (status) => {
    const h = harness();
    h.actions.setDownload(snap({ status }));
    const view = await h.mount(<DownloadBar />);
    expect(allByRole(view.host, "region")).toEqual([]);
    await view.unmount();
  });

  it("pauses, resumes and cancels a shard download through its own controls, never the native commands", async () => {
    const native = nativeDownloads();
    const h = harness({ services: { downloads: () => native.bridge } });
    const control = { intentId: ID, pause: vi.fn(), resume: vi.fn(), cancel: vi.fn(async () => {}) };
    h.actions.patch({ shardControl: control });
    h.actions.setDownload(snap({ source: "shards", sources: ["shards"] }));
    const view = await h.mount(<DownloadBar />);
    await act(async () => byRole(view.host, "button", "Pause").click());
    expect(control.pause).toHaveBeenCalledOnce();
    expect(h.store.getState().download?.status).toBe("paused");
    await act(async () => byRole(view.host, "button", "Resume").click());
    expect(control.resume).toHaveBeenCalledOnce();
    expect(h.store.getState().download?.status).toBe("running");
    await act(async () => byRole(view.host, "button", "Cancel download").click());
    expect(control.cancel).toHaveBeenCalledOnce();
    expect(h.store.getState().download).toBeNull();
    expect(selectNoticeText(h.store.getState())).toBe("Download cancelled");
    expect(native.calls).toEqual([]);
    await view.unmount();
  });

  // A full disk ended it: the page runs it no more, so it offers no Resume (the unfinished list
  // continues it) and its cancel removes what it wrote through the native shard session.
  it("cancels a shard download that failed through its native session, and offers no resume from the bar", async () => {
    const native = nativeDownloads({ shardCancel: vi.fn(async (id: string) => (native.calls.push(`shardCancel ${id}`), null)) });
    const h = harness({ services: { downloads: () => native.bridge } });
    h.actions.setDownload(snap({ source: "shards", sources: ["shards"], status: "error", error: "No space left on device" }));
    const other = { intentId: "ff".repeat(32), kind: "retrieval", fileName: "other.bin", fileSize: 5 };
    h.actions.setResumableDownloads([{ intentId: ID.toUpperCase(), kind: "shards", fileName: "ledger.csv", fileSize: 12 * MIB }, other]);
    const view = await h.mount(<DownloadBar />);
    const bar = byRole(view.host, "region", "ledger.csv");
    expect(allByRole(bar, "button").map((b) => b.getAttribute("aria-label") ?? b.textContent)).toEqual(["Connection details", "Cancel download"]);
    await act(async () => byRole(bar, "button", "Cancel download").click());
    expect(native.calls).toEqual([`shardCancel ${ID}`]);
    expect(h.store.getState().download).toBeNull();
    expect(h.store.getState().resumableDownloads).toEqual([other]);
    expect(selectNoticeText(h.store.getState())).toBe("Download cancelled");
    await view.unmount();
  });

  it("pauses and cancels a native download by its intent, resumes it from the list's entry, and opens its connection facts", async () => {
    const native = nativeDownloads();
    const h = harness({ services: { downloads: () => native.bridge } });
    h.actions.setDownload(snap());
    const view = await h.mount(<DownloadBar />);
    await act(async () => byRole(view.host, "button", "Pause").click());
    expect(native.calls).toEqual([`pause ${ID}`]);
    await act(async () => h.actions.setDownload(snap({ status: "paused" })));
    h.actions.setResumableDownloads([{ intentId: ID, kind: "retrieval", fileName: "ledger.csv", fileSize: 12 * MIB, fileRoot: "cd".repeat(32), gatewayUrl: "" }]);
    await act(async () => byRole(view.host, "button", "Resume").click());
    await settle();
    expect(native.calls[1]).toBe(`start ${JSON.stringify({ intentId: ID, gatewayUrl: "http://gw.test", fileName: "ledger.csv", fileSize: 12 * MIB, fileRoot: "cd".repeat(32) })}`);
    // The native start answers when the transfer has ended: the bar shows its outcome.
    expect(h.store.getState().download?.status).toBe("completed");
    expect(h.store.getState().busy).toBe("");
    await act(async () => h.actions.setDownload(snap()));
    await act(async () => byRole(view.host, "button", "Connection details").click());
    expect(h.store.getState().connectionTarget).toMatchObject({ kind: "download", snapshot: { intentId: ID } });
    await act(async () => byRole(view.host, "button", "Cancel download").click());
    expect(native.calls[2]).toBe(`cancel ${ID}`);
    expect(h.store.getState().download).toBeNull();
    await view.unmount();
  });

  it.each([
    ["the remembered request of that intent", { intentId: ID, gatewayUrl: "http://other.test", fileName: "x" }, [], { gatewayUrl: "http://other.test" }],
    [
      "the list's ranged entry, with its own gateway",
      null,
      [{ intentId: ID.toUpperCase(), kind: "retrieval", fileName: "x", fileSize: 5, gatewayUrl: "http://own.test" }],
      { gatewayUrl: "http://own.test", fileSize: 5 },
    ],
    ["nothing for a shard entry", null, [{ intentId: ID, kind: "shards", fileName: "x", fileSize: 5 }], null],
    ["nothing for another intent's request", { intentId: "ff".repeat(32) }, [], null],
  ])("resumes with %s", (_name, remembered, list, want) => {
    const request = rangedRequestFor(ID, remembered, list, "http://gw.test");
    if (want === null) expect(request).toBeNull();
    else expect(request).toMatchObject(want);
  });
});

describe("the download watch", () => {
  // The native side's refusal for want of space, as its progress record carries it: English,
  // naming the downloads folder.
  const NATIVE_DISK_FULL = "No space left on device: the download needs 9.0 MiB more and the disk of /home/me/.local/share/zelk/downloads has 0 B free";

  it.each(["en", "zh"] as const)("says a full disk once, in the bar, in the page's language (%s), without the folder's path", async (language) => {
    const native = nativeDownloads();
    const h = harness({ desktop: { language }, services: { downloads: () => native.bridge } });
    const view = await h.mount(
      <>
        <Hooks run={useDownloadWatch} />
        <DownloadBar />
      </>,
    );
    await settle();
    await act(async () => native.emit(progress()));
    await act(async () => native.emit(progress({ status: "error", error: NATIVE_DISK_FULL })));
    await settle();
    const bar = byRole(view.host, "region", "ledger.csv");
    expect(allByRole(bar, "alert").map((a) => a.textContent)).toEqual([t(language, "data_download_disk_full_plain")]);
    expect(view.host.textContent).not.toContain("/home/me");
    // Said once: no passing notice repeats it; the notifications keep it, in the same words.
    expect(selectNoticeText(h.store.getState())).toBe("");
    expect(JSON.stringify(h.store.getState().notifications)).toContain(t(language, "data_download_disk_full_plain"));
    expect(JSON.stringify(h.store.getState().notifications)).not.toContain("/home/me");
    expect(allByRole(bar, "button").map((b) => b.getAttribute("aria-label") ?? b.textContent)).toContain(t(language, "data_download_cancel"));
    await view.unmount();
  });

  it("shows the first running or paused active download at start, then reads the list", async () => {
    const native = nativeDownloads({
      active: vi.fn(async () => [progress({ intentId: "01".repeat(32), status: "completed" }), progress({ status: "paused" })]),
      list: vi.fn(async () => [{ intentId: ID, kind: "retrieval" }]),
    });
    const h = harness({ services: { downloads: () => native.bridge } });
    const view = await h.mount(<Hooks run={useDownloadWatch} />);
    await settle();
    expect(h.store.getState().download).toMatchObject({ intentId: ID, status: "paused" });
    expect(h.store.getState().resumableDownloads).toEqual([{ intentId: ID, kind: "retrieval" }]);
    await view.unmount();
    expect(native.listeners).toHaveLength(0);
  });

  it.each([
    // A finished download's place is kept apart from the passing notice, until dismissed.
    ["completed", { status: "completed", path: "/home/me/Downloads/ledger.csv" }, "", "Download complete", { path: "/home/me/Downloads/ledger.csv" }],
    ["failed", { status: "error", error: "disk full" }, "Download failed: disk full", "Download failed", null],
    ["failed without a reason", { status: "error", error: "" }, `Download failed: ${ID}`, "Download failed", null],
    ["cancelled", { status: "cancelled" }, "Download cancelled", null, null],
    ["paused", { status: "paused" }, "Download paused", null, null],
  ])("announces a download %s and reads the list again", async (_name, over, notice, notification, kept) => {
    const native = nativeDownloads();
    const h = harness({ services: { downloads: () => native.bridge } });
    h.actions.setBusy("download");
    const view = await h.mount(<Hooks run={useDownloadWatch} />);
    await settle();
    const reads = vi.mocked(native.bridge.list).mock.calls.length;
    await act(async () => native.emit(progress()));
    expect(h.store.getState().download?.status).toBe("running");
    expect(selectNoticeText(h.store.getState())).toBe("");
    await act(async () => native.emit(progress(over)));
    await settle();
    expect(selectNoticeText(h.store.getState())).toBe(notice);
    expect(h.store.getState().downloadNotice).toEqual(kept);
    expect(h.store.getState().notifications.map((n) => n.title)).toEqual(notification ? [notification] : []);
    expect(vi.mocked(native.bridge.list).mock.calls.length).toBe(reads + 1);
    if (over.status === "completed" || over.status === "error") expect(h.store.getState().busy).toBe("");
    await view.unmount();
  });

  it("reads again when the window gains focus, and an active read overtaken by a progress event writes nothing", async () => {
    const late = new Deferred<unknown>();
    const active = vi
      .fn(async () => [])
      .mockResolvedValueOnce([])
      .mockReturnValueOnce(late.promise as Promise<never[]>);
    const native = nativeDownloads({ active });
    const h = harness({ services: { downloads: () => native.bridge } });
    const view = await h.mount(<Hooks run={useDownloadWatch} />);
    await settle();
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(active).toHaveBeenCalledTimes(2);
    await act(async () => native.emit(progress({ percent: 60, bytesDone: 7 * MIB })));
    late.resolve([progress({ status: "paused", percent: 10 })]);
    await settle();
    expect(h.store.getState().download).toMatchObject({ status: "running", percent: 60 });
    await view.unmount();
  });
});
