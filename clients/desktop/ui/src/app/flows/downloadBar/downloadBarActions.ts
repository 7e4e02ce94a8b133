// The download bar's buttons. A shard download the page runs is paused, resumed and cancelled
// through its own controls (the download flow puts them in the store), and once it ended
// cancelled through its native shard session; a native download through the native commands.
// Resuming a native download starts the last ranged request again (or, for one the list holds,
// its entry's request) and waits for it into the bar.
import type { DownloadsBridge } from "../../../bridge/bridge";
import { errorPhrase } from "../../../format/errors";
import type { AppActions, AppStore } from "../../store/actions";
import { selectLocale } from "../../store/selectors";
import { toDownloadSnapshot } from "./downloadSnapshot";
import { canResumeDownload } from "../../../downloads/downloadList";
import type { DownloadSnapshot } from "../../store/types";
import { phrase } from "../../../texts/phrase";
import { sameIdText } from "../../../lib/sameIdText";

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const sameId = (a: unknown, b: string) => b.trim() !== "" && sameIdText(a, b);

// The ranged request that resumes a download: the remembered one of that intent, else one built
// from its entry in the resumable list (the chain API's download base URL, the entry's name,
// size and file root).
export function rangedRequestFor(intentId: string, remembered: Record<string, unknown> | null, list: readonly Record<string, unknown>[], downloadBaseUrl: string): Record<string, unknown> | null {
  if (remembered && sameId(remembered.intentId, intentId)) return remembered;
  const entry = list.find((e) => sameId(e.intentId, intentId) && e.kind !== "shards");
  if (!entry) return null;
  const request: Record<string, unknown> = {
    intentId: text(entry.intentId),
    gatewayUrl: text(entry.gatewayUrl) || downloadBaseUrl,
    fileName: text(entry.fileName),
    fileSize: entry.fileSize,
  };
  if (text(entry.fileRoot) !== "") request.fileRoot = text(entry.fileRoot);
  return request;
}

export function createDownloadBarActions(store: AppStore, actions: AppActions, downloads: DownloadsBridge | null) {
  const locale = () => selectLocale(store.getState());
  const shown = () => store.getState().download;
  const shardOf = (intentId: string) => {
    const control = store.getState().shardControl;
    return control && sameId(control.intentId, intentId) ? control : null;
  };
  // The bar's download, and the shard download's own controls when the page runs it.
  const current = () => {
    const d = shown();
    return d ? { d, shard: d.source === "shards" ? shardOf(d.intentId) : null } : null;
  };
  // A shard download pauses and resumes in the page itself: its own control, then the bar.
  const toggleShard = (c: NonNullable<ReturnType<typeof current>>, paused: boolean): boolean => {
    if (!c.shard) return false;
    if (paused) c.shard.pause();
    else c.shard.resume();
    actions.setDownload({ ...c.d, status: paused ? "paused" : "running" });
    return true;
  };
  const fail = (error: unknown) => actions.setNotice(errorPhrase(error, phrase("data_download_failed")));

  return {
    async pause() {
      const c = current();
      if (!c || toggleShard(c, true)) return;
      await downloads?.pause(c.d.intentId).catch(fail);
    },
    async resume() {
      const c = current();
      if (!c || toggleShard(c, false)) return;
      const d = c.d;
      const state = store.getState();
      const request = rangedRequestFor(d.intentId, state.lastRangedRequest, state.resumableDownloads, state.chainApi.getDownloadBaseUrl());
      if (!downloads || !request) return;
      actions.patch({ lastRangedRequest: request });
      actions.setBusy("download");
      actions.setNotice(phrase("data_download_desktop_started"));
      try {
        const answer = toDownloadSnapshot(await downloads.start(request));
        if (answer) actions.setDownload(answer);
      } catch (error) {
        fail(error);
      } finally {
        if (store.getState().busy === "download") actions.setBusy("");
      }
    },
    async cancel() {
      const c = current();
      if (!c) return;
      const { d, shard } = c;
      try {
        if (shard) await shard.cancel();
        // A shard download that ended (it failed) is the native shard session's to remove.
        else if (downloads && d.source === "shards") await downloads.shardCancel(d.intentId);
        else if (downloads) await downloads.cancel(d.intentId);
        else return;
      } catch (error) {
        fail(error);
        return;
      }
      actions.setDownload(null);
      // Its files are gone: the unfinished list no longer offers it.
      actions.setResumableDownloads(store.getState().resumableDownloads.filter((e) => !sameId(e.intentId, d.intentId)));
      actions.setNotice(phrase("data_download_cancelled"));
    },
    // Whether Resume can go on from the bar: a shard download only while the page runs it (one
    // that ended continues from the unfinished list).
    canResume(d: DownloadSnapshot): boolean {
      return canResumeDownload(d) && (d.source !== "shards" || shardOf(d.intentId) !== null);
    },
    info() {
      const d = shown();
      if (d) actions.openConnectionInfo({ kind: "download", snapshot: d });
    },
  };
}

export type DownloadBarActions = ReturnType<typeof createDownloadBarActions>;
