// The root's actions: every change of its state goes through one of these.
import { clearNotifications, markAllNotificationsRead, recordNotification } from "../../format/notifications";
import { parseNotificationRoute } from "../../format/notificationRoutes";
import type { MiningConfig } from "../../state/types";
import type { Phrase } from "../../texts/phrase";
import { createFrameActions } from "./frameActions";
import { NOTIFICATIONS_PAGE, routeFor } from "./selectors";
import type { AppState, AssetRecord, DealDraft, DesktopState, MiningRootState, NotificationRecord, ShareDraft, UploadDraft } from "./types";
import type { Store } from "./store";
import { withFields } from "./sameData";

export const MAX_MINING_LOG_LINES = 80;

export type AppStore = Store<AppState>;

const DOWNLOAD_STARTED_KEYS = new Set(["data_download_shard_started", "data_download_private_started", "data_download_desktop_started"]);

function saysADownloadStarted(notice: Phrase | null): boolean {
  return notice !== null && "key" in notice && DOWNLOAD_STARTED_KEYS.has(notice.key);
}

export function createActions(store: AppStore, now: () => number = Date.now) {
  const set = (update: (s: AppState) => AppState) => store.setState(update);
  const desktop = (update: (d: DesktopState) => DesktopState) => set((s) => ({ ...s, desktop: update(s.desktop) }));
  const actions = {
    ...createFrameActions(set),
    // Shows `page` at `tab`, or at its first tab; clears the notice. Showing the notifications
    // page marks every notification read.
    navigate(page: string, tab?: string) {
      set((s) => ({
        ...s,
        route: routeFor(page, tab),
        notice: null,
        notifications: page === NOTIFICATIONS_PAGE ? markAllNotificationsRead(s.notifications) : s.notifications,
      }));
    },
    setNotice(notice: Phrase) {
      set((s) => ({ ...s, notice, noticeSerial: s.noticeSerial + 1 }));
    },
    clearNotice() {
      set((s) => (s.notice === null ? s : { ...s, notice: null }));
    },
    // A finished download's notice takes the place of the one that said it had started.
    setDownloadNotice(notice: { path: string } | null) {
      set((s) => ({ ...s, downloadNotice: notice, notice: notice !== null && saysADownloadStarted(s.notice) ? null : s.notice }));
    },
    // The five updates of the desktop document.
    mergeDesktop(patch: Partial<DesktopState>) {
      desktop((d) => ({ ...d, ...patch }));
    },
    mergeMining(patch: Partial<MiningConfig>) {
      desktop((d) => ({ ...d, mining: { ...d.mining, ...patch } }));
    },
    updateAsset(id: string, patch: Partial<AssetRecord>) {
      desktop((d) => ({ ...d, assets: d.assets.map((a) => (a.id === id ? { ...a, ...patch, updatedAt: now() } : a)) }));
    },
    addAsset(asset: AssetRecord) {
      desktop((d) => ({ ...d, assets: [asset, ...d.assets] }));
    },
    removeAsset(id: string) {
      desktop((d) => ({ ...d, assets: d.assets.filter((a) => a.id !== id) }));
    },
    selectWallet(id: string) {
      desktop((d) => ({ ...d, selectedWalletId: id }));
    },
    selectAsset(id: string) {
      set((s) => ({ ...s, selectedAssetId: id }));
    },
    setSearchQuery(query: string) {
      set((s) => ({ ...s, searchQuery: query }));
    },
    setUploadPanelOpen(open: boolean) {
      set((s) => ({ ...s, uploadPanelOpen: open }));
    },
    // The upload form, opened on the data page's stored files.
    openUpload() {
      set((s) => ({ ...s, route: routeFor("data", "assets"), notice: null, uploadPanelOpen: true }));
    },
    // The upload form: with several files sent one by one there is no text to send.
    patchUploadDraft(patch: Partial<UploadDraft>) {
      set((s) => {
        const next = { ...s.uploadDraft, ...patch };
        if (next.files.length > 1 && s.desktop.uploadForm === "separate") next.text = "";
        return { ...s, uploadDraft: next };
      });
    },
    patchDealDraft(patch: Partial<DealDraft>) {
      set((s) => ({ ...s, dealDraft: { ...s.dealDraft, ...patch } }));
    },
    patchShareDraft(patch: Partial<ShareDraft>) {
      set((s) => ({ ...s, shareDraft: { ...s.shareDraft, ...patch } }));
    },
    recordNotification(record: NotificationRecord) {
      set((s) => {
        const next = recordNotification(s.notifications, record);
        return next === s.notifications ? s : { ...s, notifications: next };
      });
    },
    // Marks it read and opens where it points: a transaction on the wallet history, the data
    // page, or the data page at that file (selected once the data page shows it).
    openNotification(record: NotificationRecord) {
      const route = parseNotificationRoute(record.route);
      if (!route) return;
      set((s) => {
        const notifications = s.notifications.map((n) => (n.id === record.id && !n.read ? { ...n, read: true } : n));
        if (route.kind === "transaction") return { ...s, notifications, focusTxId: route.hash, route: routeFor("wallets", "history"), notice: null };
        if (route.kind === "mining") return { ...s, notifications, route: routeFor("mining"), notice: null };
        return { ...s, notifications, focusIntentId: route.kind === "file" ? route.intentId : "", route: routeFor("data", "assets"), notice: null };
      });
    },
    setClearNotificationsOpen(open: boolean) {
      set((s) => ({ ...s, clearNotificationsOpen: open }));
    },
    clearNotifications() {
      set((s) => ({ ...s, notifications: clearNotifications(s.notifications), clearNotificationsOpen: false }));
    },
    patchMining(patch: Partial<MiningRootState>) {
      set((s) => {
        const mining = withFields(s.mining, patch);
        return mining === s.mining ? s : { ...s, mining };
      });
    },
    appendMiningLogs(lines: readonly string[]) {
      if (lines.length === 0) return;
      set((s) => ({ ...s, miningLogs: [...s.miningLogs, ...lines].slice(-MAX_MINING_LOG_LINES) }));
    },
    unlock() {
      set((s) => ({ ...s, lock: { ...s.lock, unlocked: true } }));
    },
    lock() {
      set((s) => ({ ...s, lock: { ...s.lock, unlocked: false } }));
    },
    refreshChainStatus() {
      set((s) => ({ ...s, statusRefresh: s.statusRefresh + 1 }));
    },
    refreshIntents() {
      set((s) => ({ ...s, intentRefresh: s.intentRefresh + 1 }));
    },
    patch(update: Partial<AppState>) {
      set((s) => withFields(s, update));
    },
  };
  return actions;
}

export type AppActions = ReturnType<typeof createActions>;
