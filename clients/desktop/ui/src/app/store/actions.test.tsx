// The root's actions on notifications and the notice, and the sealed save.
import { act } from "react";
import { byRole } from "../../../test/app/queries";
import { harness, settle } from "../../../test/app/rootHarness";
import { errorPhrase } from "../../format/errors";
import { NOTIFICATIONS_KEY, type NotificationRecord } from "../../format/notifications";
import { NOTICE_DISMISS_MS } from "../../ui/useNoticeAutoDismiss";
import { phrase } from "../../texts/phrase";
import { t, tf } from "../../texts/translate";
import { NoticeBar } from "../frame/NoticeBar";
import { attachPersistence } from "./persistence";
import type { DesktopState } from "./types";
import { selectNoticeText } from "./selectors";

const HASH = "ab".repeat(32);
const note = (id: string, timestamp: number, route = ""): NotificationRecord => ({ id, category: "data", kind: "upload", title: id, body: "", timestamp, route, read: false });

describe("notifications", () => {
  it("are recorded once each, newest first, and saved at once", () => {
    const h = harness();
    const detach = attachPersistence(h.store, h.actions, { save: async () => {}, storage: window.localStorage });
    h.actions.recordNotification(note("a", 1));
    h.actions.recordNotification(note("b", 3));
    h.actions.recordNotification(note("a", 5));
    h.actions.recordNotification(note("", 9));
    expect(h.store.getState().notifications.map((n) => n.id)).toEqual(["b", "a"]);
    expect((JSON.parse(window.localStorage.getItem(NOTIFICATIONS_KEY)!) as NotificationRecord[]).map((n) => n.id)).toEqual(["b", "a"]);
    detach();
  });

  it("showing the page marks them read; opening one goes where it points", () => {
    const h = harness();
    h.actions.recordNotification(note("tx", 1, `wallet/history/0x${HASH.toUpperCase()}`));
    h.actions.recordNotification(note("file", 2, "data/file/intent-7"));
    h.actions.recordNotification(note("bad", 3, "wallet/history/nothash"));
    h.actions.openNotification(h.store.getState().notifications.find((n) => n.id === "tx")!);
    expect(h.store.getState()).toMatchObject({ route: { page: "wallets", tab: "history" }, focusTxId: HASH });
    expect(h.store.getState().notifications.find((n) => n.id === "tx")?.read).toBe(true);
    h.actions.openNotification(h.store.getState().notifications.find((n) => n.id === "file")!);
    expect(h.store.getState()).toMatchObject({ route: { page: "data", tab: "assets" }, focusIntentId: "intent-7" });
    h.actions.navigate("dashboard");
    h.actions.openNotification(h.store.getState().notifications.find((n) => n.id === "bad")!);
    expect(h.store.getState().route.page).toBe("dashboard");
    h.actions.navigate("notifications");
    expect(h.store.getState().notifications.every((n) => n.read)).toBe(true);
  });

  it("are cleared by the confirmation", () => {
    const h = harness();
    h.actions.recordNotification(note("a", 1));
    h.actions.setClearNotificationsOpen(true);
    h.actions.clearNotifications();
    expect(h.store.getState()).toMatchObject({ notifications: [], clearNotificationsOpen: false });
  });
});

describe("the wallet form", () => {
  it.each([
    { language: "en", systemLanguages: ["zh-CN"], want: "Main Wallet" },
    { language: "zh", systemLanguages: ["en-US"], want: "主钱包" },
    { language: "system", systemLanguages: ["zh-TW"], want: "主钱包" },
  ] as const)("offers a new wallet a name in the language the interface starts in ($language, $systemLanguages)", ({ language, systemLanguages, want }) => {
    const h = harness({ desktop: { language }, facts: { systemLanguages: [...systemLanguages] } });
    expect(h.store.getState().walletNameDraft).toBe(want);
  });
});

describe("the notice", () => {
  it("clears itself 5 s after it was set; a new notice restarts the time", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const h = harness();
    const view = await h.mount(<NoticeBar />);
    await act(async () => h.actions.setNotice(phrase("wallet_renamed")));
    expect(view.host.textContent).toContain("Wallet renamed");
    await act(async () => vi.advanceTimersByTime(NOTICE_DISMISS_MS - 1000));
    await act(async () => h.actions.setNotice(phrase("wallet_renamed")));
    await act(async () => vi.advanceTimersByTime(NOTICE_DISMISS_MS - 1));
    expect(selectNoticeText(h.store.getState())).toBe("Wallet renamed");
    await act(async () => vi.advanceTimersByTime(1));
    expect(selectNoticeText(h.store.getState())).toBe("");
    expect(view.host.querySelector("[role=status]")).toBeNull();
    await view.unmount();
    vi.useRealTimers();
  });

  it("is written out in the language of the moment, its reason too, and copied as shown", async () => {
    const h = harness();
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async (text: string) => void copied.push(text) }, configurable: true });
    const view = await h.mount(<NoticeBar />);
    await act(async () => h.actions.setNotice(phrase("state_save_failed", { reason: errorPhrase(new Error("keyring_locked")) })));
    const shown = () => view.host.querySelector("[role=status] .notice-text")?.textContent ?? "";
    expect(shown()).toBe(tf("en", "state_save_failed", { reason: t("en", "err_keyring_locked") }));
    await act(async () => h.actions.mergeDesktop({ language: "zh" }));
    expect(shown()).toBe(tf("zh", "state_save_failed", { reason: t("zh", "err_keyring_locked") }));
    expect(shown()).not.toMatch(/[A-Za-z]{4}/);
    await act(async () => byRole(view.host, "button", t("zh", "common_copy")).click());
    await settle();
    expect(copied).toEqual([shown()]);
    await view.unmount();
  });
});

describe("a finished download's notice", () => {
  it.each([
    ["data_download_shard_started", ""],
    ["data_download_private_started", ""],
    ["data_download_desktop_started", ""],
    ["wallet_renamed", "Wallet renamed"],
  ])("after %s leaves the notice %j", (key, left) => {
    const h = harness();
    h.actions.setNotice(phrase(key));
    h.actions.setDownloadNotice({ path: "/home/a/Downloads/f.bin" });
    expect(selectNoticeText(h.store.getState())).toBe(left);
    expect(h.store.getState().downloadNotice).toEqual({ path: "/home/a/Downloads/f.bin" });
  });

  it("dismissed leaves a later notice in place", () => {
    const h = harness();
    h.actions.setNotice(phrase("data_download_shard_started"));
    h.actions.setDownloadNotice(null);
    expect(selectNoticeText(h.store.getState())).toBe(t("en", "data_download_shard_started"));
  });
});

describe("the sealed save", () => {
  it("writes one document at a time, the newest winning, and reports a failure", async () => {
    const h = harness();
    const saved: string[] = [];
    let release: () => void = () => {};
    let fail = false;
    const save = (d: DesktopState) =>
      new Promise<void>((resolve, reject) => {
        release = () => (fail ? reject(new Error("keyring_unavailable")) : (saved.push(d.chainUrl), resolve()));
      });
    const detach = attachPersistence(h.store, h.actions, { save, storage: null });
    h.actions.mergeDesktop({ chainUrl: "http://1" });
    h.actions.mergeDesktop({ chainUrl: "http://2" });
    h.actions.mergeDesktop({ chainUrl: "http://3" });
    release();
    await settle();
    release();
    await settle();
    expect(saved).toEqual(["http://1", "http://3"]);
    fail = true;
    h.actions.mergeDesktop({ chainUrl: "http://4" });
    release();
    await settle();
    expect(selectNoticeText(h.store.getState())).toMatch(/^Local state could not be saved: /);
    expect(h.store.getState().desktop.chainUrl).toBe("http://4");
    detach();
  });
});
