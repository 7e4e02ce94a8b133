// The download flows over the fake shell as a person meets them: a ranged download told once
// although both its start's answer and the native event say it ended, a collection batch's busy
// tag held to the batch's end, one shard download at a time (a private file refused with a text
// while another runs), the page's own download with its progress and a cancel in the notice bar,
// and the unfinished downloads in the frame on any page, where "cancel" pauses and "discard"
// discards.
import { act } from "react";
import { noticeText } from "../../../../test/app/notice";
import { allByRole, byRole } from "../../../../test/app/queries";
import { harness, Hooks, settle } from "../../../../test/app/rootHarness";
import { desktopBridge } from "../../../bridge/install";
import { useFakeBridge } from "../../../testing/fakeBridge";
import { phrase } from "../../../texts/phrase";
import { t, tf } from "../../../texts/translate";
import { NoticeBar } from "../../frame/NoticeBar";
import { FrameResumableDownloads } from "../../frame/ResumableDownloads";
import { useDownloadWatch } from "../downloadBar/useDownloadWatch";
import { testCodec } from "../../../../test/segmentCodec";
import { NOTICE_DISMISS_MS } from "../../../ui/useNoticeAutoDismiss";
import { INTENT, minerUrl, shardUrl, storedFile } from "../../../../test/shardPlan";
import { setup } from "./downloadFixture";
import { browserPercent } from "./downloadRoute";
import { downloadSlotOf } from "./downloadSlot";
import { browserRoad } from "./runDownload";
import { useDownloads, type DownloadActions } from "./useDownloads";

const OWNER = "0x1111111111111111111111111111111111111111";
const ID = "ab".repeat(32);
const ID_2 = "cd".repeat(32);
const wallets = [{ id: "w1", name: "Main", address: OWNER, privateKey: "safe:x", createdAt: 1 }];
const stored = (intentId: string, patch: Record<string, unknown> = {}) => ({
  id: `asset_${intentId.slice(0, 4)}`,
  intentId,
  fileName: `${intentId.slice(0, 4)}.bin`,
  fileSize: 4096,
  access: "public",
  ...patch,
});
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

// A gateway whose manifests name no miners: a public file takes the ranged road.
const rangedGateway = async (input: RequestInfo | URL) => {
  const url = new URL(String(input));
  if (url.pathname.startsWith("/manifests/")) return json({ plan: { file_name: "report.pdf", file_size: 4096 } });
  return json({ error: "not found" }, 404);
};

function mount(h: ReturnType<typeof harness>) {
  let flows!: DownloadActions;
  return h
    .mount(
      <>
        <Hooks
          run={() => {
            useDownloadWatch();
            flows = useDownloads();
          }}
        />
        <NoticeBar />
        <FrameResumableDownloads />
      </>,
    )
    .then((view) => ({ view, flows: () => flows }));
}

const downloadsService = () => desktopBridge()?.downloads ?? null;

describe("the download flows", () => {
  it("a ranged download that ended is told once, though its start's answer and the native event both say so", async () => {
    const shell = useFakeBridge();
    const done = { intentId: ID, fileName: "report.pdf", status: "completed", path: "/home/u/Downloads/report.pdf", bytesDone: 4096, totalBytes: 4096 };
    shell.handle("downloads_start", () => {
      shell.emit("downloads:progress", done);
      return done;
    });
    const h = harness({ desktop: { wallets, selectedWalletId: "w1" }, fetchImpl: rangedGateway, services: { downloads: downloadsService } });
    const { view, flows } = await mount(h);
    await settle();
    await act(async () => flows().download(stored(ID)));
    await settle();
    expect(h.store.getState().notifications).toHaveLength(1);
    expect(h.store.getState().downloadNotice).toEqual({ path: done.path });
    await view.unmount();
  });

  it("a finished native download's place stays on every page until dismissed, is kept in the notifications with its path, and opens its folder", async () => {
    const shell = useFakeBridge();
    let opens = 0;
    shell.handle("open_downloads_folder", () => ++opens === 1);
    const path = "/home/u/.local/share/zelk/downloads/report.pdf";
    const h = harness({ desktop: { wallets, selectedWalletId: "w1" }, services: { downloads: downloadsService } });
    const { view } = await mount(h);
    await settle();
    await act(async () => shell.emit("downloads:progress", { intentId: ID, status: "completed", path, fileName: "report.pdf" }));
    const kept = () => allByRole(view.host, "status", t("en", "notifications_download_done_title"));
    expect(kept().map((n) => n.querySelector(".notice-text")?.textContent)).toEqual([tf("en", "data_download_desktop_done", { path })]);
    // Past the timed notice's 5 s, and on another page.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await act(async () => vi.advanceTimersByTime(NOTICE_DISMISS_MS * 3));
    vi.useRealTimers();
    await act(async () => h.actions.navigate("mining"));
    expect(kept()).toHaveLength(1);
    const [record] = h.store.getState().notifications;
    expect(record?.body).toBe(tf("en", "notifications_download_done_path_body", { name: "report.pdf", path }));
    // The folder opens through the native side, which names it itself.
    await act(async () => byRole(kept()[0]!, "button", t("en", "data_download_open_folder")).click());
    await settle();
    expect(shell.calls.filter((c) => c.command === "open_downloads_folder")).toEqual([{ command: "open_downloads_folder", args: {} }]);
    expect(noticeText(h, "en")).toBe("");
    // A folder the system could not open: the path is said instead.
    await act(async () => byRole(kept()[0]!, "button", t("en", "data_download_open_folder")).click());
    await settle();
    expect(noticeText(h, "en")).toBe(tf("en", "data_download_open_folder_failed", { path }));
    await act(async () => byRole(kept()[0]!, "button", t("en", "data_download_notice_dismiss")).click());
    expect(kept()).toHaveLength(0);
    await view.unmount();
  });

  it("a native download's end keeps a running collection batch's busy tag", async () => {
    const shell = useFakeBridge();
    const h = harness({ desktop: { wallets, selectedWalletId: "w1" }, services: { downloads: downloadsService } });
    const { view } = await mount(h);
    await settle();
    downloadSlotOf(h.store).batch = true;
    h.actions.setBusy("download");
    await act(async () => shell.emit("downloads:progress", { intentId: ID, status: "completed", path: "/tmp/a.bin", fileName: "a.bin" }));
    expect(h.store.getState().busy).toBe("download");
    downloadSlotOf(h.store).batch = false;
    await act(async () => shell.emit("downloads:progress", { intentId: ID_2, status: "completed", path: "/tmp/b.bin", fileName: "b.bin" }));
    expect(h.store.getState().busy).toBe("");
    await view.unmount();
  });

  it.each(["en", "zh"] as const)("refuses a private download with a text while another shard download runs (%s)", async (language) => {
    useFakeBridge();
    const h = harness({ desktop: { wallets, selectedWalletId: "w1", language }, services: { downloads: downloadsService } });
    const { view, flows } = await mount(h);
    await settle();
    downloadSlotOf(h.store).shard = { intentId: ID_2, controller: new AbortController(), paused: false };
    await act(async () => flows().download(stored(ID, { access: "private", dataKeyBase64: "AAAA" })));
    expect(noticeText(h, language)).toBe(t(language, "data_download_one_at_a_time"));
    expect(noticeText(h, language)).not.toBe(t(language, "data_download_desktop_started"));
    downloadSlotOf(h.store).shard = null;
    await view.unmount();
  });

  it("the page's own download reports its progress segment by segment and ends cancelled when aborted", async () => {
    const whole = Uint8Array.from({ length: 10_000 }, (_, i) => (i * 13) & 0xff);
    const file = storedFile([whole.slice(0, 8192), whole.slice(8192)], whole.length, 8192);
    // The second segment's shards never come: the download waits there until cancelled.
    file.serve(Object.fromEntries(file.hashes[1]!.map((hash, r) => [shardUrl(minerUrl(r), hash), { hang: true } as const])));
    const { deps } = setup(null);
    const controller = new AbortController();
    const progress: number[] = [];
    let started = 0;
    const road = browserRoad(
      {
        ...deps,
        api: file.api,
        codec: testCodec,
        allowLocalEndpoints: true,
        signal: controller.signal,
        onBrowserStart: () => void started++,
        onBrowserProgress: (done, total) => {
          progress.push(browserPercent(done, total));
          if (done === 8192) controller.abort();
        },
      },
      { intentId: INTENT, fileName: "report.bin", fileSize: whole.length, private: false, stopReason: "" },
    );
    await expect(road).rejects.toMatchObject({ name: "AbortError" });
    expect(started).toBe(1);
    expect(progress).toEqual([81]);
  });

  it("the notice bar offers the cancel of the page's own download while it runs", async () => {
    const h = harness();
    const cancel = vi.fn();
    h.actions.setNotice(phrase("data_download_progress", { pct: 40 }));
    const view = await h.mount(<NoticeBar />);
    expect(allByRole(view.host, "button", t("en", "data_download_cancel"))).toEqual([]);
    await act(async () => h.actions.patch({ browserDownloadCancel: cancel }));
    await act(async () => byRole(view.host, "button", t("en", "data_download_cancel")).click());
    expect(cancel).toHaveBeenCalledOnce();
    await view.unmount();
  });

  it.each(["en", "zh"] as const)("refuses an encrypted collection file when no wallet can open it, fetching nothing (%s)", async (language) => {
    const fetchImpl = vi.fn(rangedGateway);
    const h = harness({ desktop: { language }, fetchImpl });
    const { view, flows } = await mount(h);
    await act(async () => flows().downloadCollectionFile({ intentId: ID, fileName: "sealed.bin", encrypted: true }));
    expect(noticeText(h, language)).toBe(t(language, "col_download_needs_wallet"));
    expect(fetchImpl.mock.calls.filter(([u]) => String(u).includes(ID))).toEqual([]);
    await view.unmount();
  });

  it("a collection of three files where one fails ends with two done and one failed, its busy tag held to the end", async () => {
    const shell = useFakeBridge();
    const ids = ["11".repeat(32), "22".repeat(32), "33".repeat(32)];
    const busyAtStarts: string[] = [];
    shell.handle("downloads_start", (args) => {
      const options = args.options as { intentId: string; fileName: string };
      busyAtStarts.push(h.store.getState().busy);
      const ok = options.intentId !== ids[1];
      const answer = {
        intentId: options.intentId,
        fileName: options.fileName,
        status: ok ? "completed" : "error",
        error: ok ? "" : "gateway refused the range",
        path: ok ? `/home/u/Downloads/${options.fileName}` : "",
      };
      // The native event of each item's end comes as well, in the middle of the batch.
      shell.emit("downloads:progress", answer);
      return answer;
    });
    const h = harness({ desktop: { wallets, selectedWalletId: "w1" }, fetchImpl: rangedGateway, services: { downloads: downloadsService } });
    const { view, flows } = await mount(h);
    await settle();
    await act(async () => flows().downloadCollection(ids.map((intentId, i) => ({ intentId, fileName: `part-${i + 1}.bin`, encrypted: false }))));
    await settle();
    expect(busyAtStarts).toEqual(["download", "download", "download"]);
    expect(noticeText(h, "en")).toBe(tf("en", "col_download_summary", { ok: 2, fail: 1, skip: 0 }));
    expect(h.store.getState().busy).toBe("");
    // Each success recorded once, the failure, and the batch.
    const ids_ = h.store.getState().notifications.map((n) => n.id);
    expect(ids_.filter((id) => id.startsWith(`download:${ids[0]}:completed`))).toHaveLength(1);
    expect(ids_.filter((id) => id.startsWith(`download:${ids[2]}:completed`))).toHaveLength(1);
    expect(ids_.filter((id) => id.startsWith(`download:${ids[1]}:failed`)).length).toBeGreaterThanOrEqual(1);
    await view.unmount();
  });

  it("recovers a file's data key from the one recovery: the stored key of its intent, whatever the id's letter case", async () => {
    const key = "S2V5T2ZUaGVQcml2YXRlRmlsZUJ5dGVzMDEyMzQ1Njc=";
    const fetchImpl = vi.fn(rangedGateway);
    const h = harness({ desktop: { wallets, selectedWalletId: "w1", assets: [stored(ID.toUpperCase(), { access: "private", dataKeyBase64: key })] }, fetchImpl });
    const { view, flows } = await mount(h);
    await expect(flows().recoverDataKey(ID)).resolves.toBe(key);
    expect(fetchImpl).not.toHaveBeenCalled();
    await view.unmount();
  });

  it.each(["en", "zh"] as const)("refuses a file whose health says the chain stopped distributing it, by the reason's label (%s)", async (language) => {
    const fetchImpl = vi.fn(rangedGateway);
    const h = harness({ desktop: { wallets, selectedWalletId: "w1", language }, fetchImpl });
    const { view, flows } = await mount(h);
    const health = { status: "finalized", access_reason: "governance_freeze", available_shards: 6, total_shards: 6, missing_shards: 0, min_required_shards: 4 };
    await act(async () => flows().download(stored(ID), health));
    expect(noticeText(h, language)).toBe(tf(language, "data_download_not_served", { reason: t(language, "data_distribution_governance_freeze") }));
    expect(fetchImpl.mock.calls.filter(([u]) => String(u).includes("/manifests/"))).toEqual([]);
    await view.unmount();
  });

  it("the unfinished downloads sit in the frame; their cancel pauses and their discard discards", async () => {
    const shell = useFakeBridge();
    const entry = { intentId: ID, kind: "retrieval", fileName: "ledger.csv", fileSize: 12_000_000, bytesDone: 3_000_000, fileRoot: "ef".repeat(32) };
    let listed = [entry];
    shell.handle("downloads_list", () => listed);
    shell.handle("downloads_pause", () => true);
    shell.handle("downloads_cancel", () => ((listed = []), true));
    const h = harness({ desktop: { wallets, selectedWalletId: "w1" }, services: { downloads: downloadsService } });
    h.actions.navigate("wallets");
    h.actions.setDownload({
      intentId: ID,
      fileName: "ledger.csv",
      bytesDone: 3_000_000,
      totalBytes: 12_000_000,
      percent: 25,
      bytesPerSecond: null,
      etaSeconds: null,
      status: "running",
      error: "",
      source: "gateway",
      sources: [],
      endpoints: [],
      startedAt: 0,
      visibility: "public",
      path: "",
    });
    const { view } = await mount(h);
    await settle();
    const list = () => byRole(view.host, "region", t("en", "data_download_resume_title"));
    expect(list().textContent).toContain("ledger.csv");
    await act(async () => byRole(list(), "button", t("en", "data_download_cancel")).click());
    await settle();
    const sent = () => shell.calls.map((c) => c.command).filter((c) => c === "downloads_pause" || c === "downloads_cancel");
    expect(sent()).toEqual(["downloads_pause"]);
    expect(list().textContent).toContain("ledger.csv");
    await act(async () => byRole(list(), "button", t("en", "data_download_resume_discard")).click());
    await settle();
    expect(sent()).toEqual(["downloads_pause", "downloads_cancel"]);
    expect(allByRole(view.host, "region", t("en", "data_download_resume_title"))).toEqual([]);
    await view.unmount();
  });
});
