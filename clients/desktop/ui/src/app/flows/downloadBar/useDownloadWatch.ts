// Keeps the download bar and the resumable list current: at start and whenever the window gains
// focus the native active downloads are read (the first running or paused one goes to the bar)
// and then the native list; every progress event replaces the bar's download, and an outcome
// (completed, failed, cancelled, paused) is announced and re-reads the list. A read overtaken by
// a newer one never writes.
import { useEffect, useMemo } from "react";
import { downloadCompletedNotification, downloadFailedNotification } from "../../../format/notificationBuilders";
import { createRequestGuard } from "../../../ui/requestGuard";
import type { AppActions, AppStore } from "../../store/actions";
import { useApp } from "../../store/context";
import { selectLocale } from "../../store/selectors";
import type { DownloadSnapshot } from "../../store/types";
import type { DownloadsBridge } from "../../../bridge/bridge";
import { toDownloadSnapshot } from "./downloadSnapshot";
import { downloadSlotOf, firstAnnouncement } from "../downloads/downloadSlot";
import { phrase, say } from "../../../texts/phrase";

const OUTCOMES = new Set(["completed", "error", "cancelled", "paused"]);

const records = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter((x): x is Record<string, unknown> => x !== null && typeof x === "object" && !Array.isArray(x)) : []);

export function createDownloadWatch(store: AppStore, actions: AppActions, downloads: DownloadsBridge, now: () => number = Date.now) {
  const activeGuard = createRequestGuard();
  const listGuard = createRequestGuard();

  const readList = () =>
    listGuard.run("downloads-list", () => downloads.list(), {
      onSuccess: (answer) => actions.setResumableDownloads(records(answer)),
      onError: () => actions.setResumableDownloads([]),
    });

  // The bar's download at start and on focus, then the list.
  const refresh = async () => {
    await activeGuard.run("downloads-active", () => downloads.active(), {
      onSuccess: (answer) => {
        const shown = records(answer)
          .map(toDownloadSnapshot)
          .find((d): d is DownloadSnapshot => d !== null && (d.status === "running" || d.status === "paused"));
        // A shard download the page runs itself is not the native side's to replace.
        if (shown && store.getState().download?.source !== "shards") actions.setDownload(shown);
      },
    });
    await readList();
  };

  const announce = (d: DownloadSnapshot) => {
    const state = store.getState();
    const locale = selectLocale(state);
    // A collection batch holds its busy tag to its end, whatever its items' events say.
    const clearBusy = () => state.busy === "download" && !downloadSlotOf(store).batch && actions.setBusy("");
    if (d.status === "completed") {
      clearBusy();
      if (!firstAnnouncement(store, { intentId: d.intentId, path: d.path })) return;
      actions.setDownloadNotice({ path: d.path });
      actions.recordNotification(downloadCompletedNotification(locale, { name: d.fileName, intentId: d.intentId, path: d.path, timestamp: now() }));
    } else if (d.status === "error") {
      clearBusy();
      // A full disk is said once, in the bar that stays with its continue and cancel.
      if (d.said) {
        actions.recordNotification(downloadFailedNotification(locale, { name: d.fileName, intentId: d.intentId, reason: say(locale, d.said), timestamp: now() }));
        return;
      }
      const reason = d.error || d.intentId;
      actions.setNotice(phrase("data_download_failed_reason", { reason }));
      actions.recordNotification(downloadFailedNotification(locale, { name: d.fileName, intentId: d.intentId, reason, timestamp: now() }));
    } else if (d.status === "cancelled") {
      actions.setNotice(phrase("data_download_cancelled"));
    } else if (d.status === "paused") {
      actions.setNotice(phrase("data_download_paused"));
    }
  };

  const onProgress = (payload: unknown) => {
    const d = toDownloadSnapshot(payload);
    if (!d) return;
    activeGuard.invalidate();
    actions.setDownload(d);
    if (OUTCOMES.has(d.status)) {
      announce(d);
      void readList();
    }
  };

  return {
    refresh,
    onProgress,
    stop() {
      activeGuard.invalidate();
      listGuard.invalidate();
    },
  };
}

export function useDownloadWatch(): void {
  const { store, actions, services } = useApp();
  const downloads = useMemo(() => services.downloads?.() ?? null, [services]);
  useEffect(() => {
    if (!downloads) return undefined;
    const watch = createDownloadWatch(store, actions, downloads);
    const offProgress = downloads.onProgress(watch.onProgress);
    const onFocus = () => void watch.refresh();
    window.addEventListener("focus", onFocus);
    void watch.refresh();
    return () => {
      window.removeEventListener("focus", onFocus);
      offProgress();
      watch.stop();
    };
  }, [store, actions, downloads]);
}
