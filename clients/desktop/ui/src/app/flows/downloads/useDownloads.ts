// The data page's downloads: the road of each stored file (runStoredFileDownload) shown in the
// frame's download bar (whose buttons pause, resume and cancel it, and which the native progress
// events keep current), the unfinished downloads of the native list continued, paused or
// discarded, the shard downloads left unfinished resumed once at start, and the files of a
// collection fetched one after another. One shard download runs at a time; a second start of a
// running intent is only shown.
import { useCallback, useEffect } from "react";
import type { DownloadsBridge } from "../../../bridge/bridge";
import { autoResumableShardTasks, distributionStopReason, type CollectionDownload } from "../../../downloads/downloadList";
import { describeError, errorPhrase } from "../../../format/errors";
import { downloadBatchNotification, downloadCompletedNotification, downloadFailedNotification } from "../../../format/notificationBuilders";
import { downloadBlob } from "../../../format/wire";
import { t } from "../../../texts/translate";
import type { AppActions, AppStore } from "../../store/actions";
import { useApp, useAppSelector } from "../../store/context";
import { selectLocale, selectedAddress, selectedWallet } from "../../store/selectors";
import { recoverIntentDataKeyBase64 } from "../names/dataKeyRecovery";
import type { AssetRecord } from "../../store/types";
import { isDiskFull } from "../../../downloads/diskFull";
import { toDownloadSnapshot } from "../downloadBar/downloadSnapshot";
import type { DownloadEngine } from "./downloadEngine";
import { localNetwork } from "./localNetwork";
import { browserPercent } from "./downloadRoute";
import { ANOTHER_SHARD_RUNNING, downloadSlotOf, firstAnnouncement, type RunningShardDownload } from "./downloadSlot";
import type { DownloadDeps, DownloadOutcome, PartialDownload } from "./runDownload";
import { isAbortError } from "../../../lib/async";
import { makeReaders } from "../../../chain/readers";
import { recoverableOf } from "../fileFacts/fileFacts";
import { phrase, say, verbatim } from "../../../texts/phrase";
import { isTextKey } from "../../../texts/translations";
import { sameIdText } from "../../../lib/sameIdText";

export interface DownloadActions {
  download(asset: AssetRecord, health?: unknown): Promise<void>;
  // The entries of the unfinished-downloads list.
  continueEntry(entry: Record<string, unknown>): Promise<void>;
  pauseEntry(entry: Record<string, unknown>): Promise<void>;
  discardEntry(entry: Record<string, unknown>): Promise<void>;
  // A collection's files: one, or all of them.
  downloadCollectionFile(item: { intentId: string; fileName: string; encrypted: boolean }): Promise<void>;
  downloadCollection(items: readonly unknown[]): Promise<void>;
  // A private file's data key (base64): the stored one, else recovered from the chain.
  recoverDataKey(intentId: string): Promise<string>;
  // A file another wallet shared, opened with the share's data key: where the native side saved
  // it ("" when the page's own download saved it).
  downloadShared(opened: { intentId: string; dataKeyBase64: string }): Promise<string>;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");
// The stop reason's own text where the tables have one, else the reason as the chain names it.
const distributionPhrase = (reason: string) => (isTextKey(`data_distribution_${reason}`) ? phrase(`data_distribution_${reason}`) : verbatim(reason));
// The download engine is a chunk of its own, loaded when a download first starts.
const loadEngine = (): Promise<DownloadEngine> => import("./downloadEngine").then((m) => m.downloadEngine);

const oneAtATime = (err: unknown) => err instanceof Error && err.message === ANOTHER_SHARD_RUNNING;
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function partialOf(entry: Record<string, unknown>): PartialDownload {
  return { intentId: str(entry.intentId), fileName: str(entry.fileName) || str(entry.intentId), fileSize: num(entry.fileSize), fileRoot: str(entry.fileRoot), visibility: str(entry.visibility) };
}

function readList(downloads: DownloadsBridge | null, actions: AppActions): Promise<void> {
  if (!downloads) return Promise.resolve();
  return downloads.list().then(
    (list) => actions.setResumableDownloads(Array.isArray(list) ? (list as Record<string, unknown>[]) : []),
    () => actions.setResumableDownloads([]),
  );
}

export function useDownloads(): DownloadActions {
  const { store, actions, services } = useApp();
  const locale = useAppSelector(selectLocale);
  const api = useAppSelector((s) => s.chainApi);
  const address = useAppSelector(selectedAddress);
  const chainUrl = useAppSelector((s) => s.desktop.chainUrl);

  // The one data-key recovery: the key stored with the file, else the chain's envelopes.
  const recover = useCallback(
    (intentId: string): Promise<string> => {
      const s = store.getState();
      const chainId = String((s.chainStatus as { chain_id?: unknown } | null)?.chain_id ?? "");
      return recoverIntentDataKeyBase64({ api, wallet: selectedWallet(s), chainUrl, chainId, assets: s.desktop.assets, services }, intentId);
    },
    [store, api, chainUrl, services],
  );

  // The commands and callbacks of one download over the loaded engine. A shard download it starts
  // holds the running mark and puts its controls where the download bar finds them.
  const depsFor = useCallback(
    (engine: DownloadEngine, intentId: string, isPrivate: boolean, batchRunning = false): { deps: DownloadDeps; running: RunningShardDownload; end: () => void } => {
      const native = services.downloads?.() ?? null;
      const slot = downloadSlotOf(store);
      const controller = new AbortController();
      const running: RunningShardDownload = { intentId, controller, paused: false };
      let browser = false;
      const deps: DownloadDeps = {
        api,
        downloads: native,
        codec: engine.codec,
        cipher: engine.cipher,
        allowLocalEndpoints: localNetwork(api.getBaseUrl()),
        batchRunning,
        shardRunning: () => slot.shard !== null,
        isPaused: () => running.paused,
        signal: controller.signal,
        onSnapshot: (snapshot) => actions.setDownload(snapshot ? toDownloadSnapshot(snapshot) : null),
        onShardStart: () => {
          slot.shard = running;
          actions.patch({
            shardControl: {
              intentId,
              pause: () => {
                running.paused = true;
              },
              resume: () => {
                running.paused = false;
              },
              cancel: async () => {
                controller.abort();
                await native?.shardCancel(intentId).catch(() => {});
              },
            },
          });
          actions.setBusy("download");
          actions.setNotice(phrase(isPrivate ? "data_download_private_started" : "data_download_shard_started"));
        },
        onRangedStart: (request) => {
          actions.patch({ lastRangedRequest: request });
          actions.setBusy("download");
          actions.setNotice(phrase("data_download_desktop_started"));
        },
        onBrowserStart: () => {
          browser = true;
          actions.patch({ browserDownloadCancel: () => controller.abort() });
        },
        onBrowserProgress: (done, total) => actions.setNotice(phrase("data_download_progress", { pct: browserPercent(done, total) })),
        saveBlob: async (name, parts) => {
          downloadBlob(name, parts as readonly Uint8Array<ArrayBuffer>[]);
          return name;
        },
        recoverDataKey: recover,
        gatewayCanServe: async (id) => recoverableOf(await makeReaders(api.getFetchImpl()).getIntentHealth(api.getBaseUrl(), id)),
      };
      const end = () => {
        if (browser) actions.patch({ browserDownloadCancel: null });
        if (slot.shard === running) {
          slot.shard = null;
          if (store.getState().shardControl?.intentId === intentId) actions.patch({ shardControl: null });
        }
      };
      return { deps, running, end };
    },
    [store, actions, locale, api, recover, services],
  );

  // How a download that ran to its end is told.
  const tell = useCallback(
    (outcome: DownloadOutcome, intentId: string, fileName: string) => {
      const now = Date.now();
      switch (outcome.kind) {
        case "notice":
          // A distribution the chain stopped is named by its label (the bare reason without one).
          actions.setNotice(outcome.reason ? phrase(outcome.key, { reason: distributionPhrase(outcome.reason) }) : phrase(outcome.key));
          break;
        case "saved":
          // A ranged download's end is also the native event's to tell: told once.
          if (outcome.road !== "browser" && !firstAnnouncement(store, { intentId, path: outcome.path })) break;
          // The browser's save goes where the browser saves; a native one is kept in view with
          // its folder until dismissed.
          if (outcome.road === "browser") actions.setNotice(phrase("data_download_started"));
          else actions.setDownloadNotice({ path: outcome.path });
          actions.recordNotification(downloadCompletedNotification(locale, { name: outcome.fileName, intentId, ...(outcome.road === "browser" ? {} : { path: outcome.path }), timestamp: now }));
          break;
        case "started":
          break;
        case "cancelled":
          actions.setDownload(null);
          actions.setNotice(phrase("data_download_cancelled"));
          break;
        case "failed": {
          const said = oneAtATime(outcome.error) ? phrase("data_download_one_at_a_time") : errorPhrase(outcome.error, phrase("data_download_failed"));
          const reason = say(locale, said);
          // A full disk stays in the download bar with its continue and cancel: said there once.
          if (!isDiskFull(outcome.error)) actions.setNotice(said);
          if (!isAbortError(outcome.error)) actions.recordNotification(downloadFailedNotification(locale, { name: fileName, intentId, reason, timestamp: now }));
          // What a failed download wrote stays on disk: the unfinished list offers its continue.
          void readList(services.downloads?.() ?? null, actions);
          break;
        }
      }
    },
    [store, actions, locale, services],
  );

  const download = useCallback(
    async (asset: AssetRecord, health?: unknown) => {
      const intentId = String(asset.intentId ?? "");
      if (!intentId) return;
      const slot = downloadSlotOf(store);
      if (slot.shard && sameIdText(slot.shard.intentId, intentId)) {
        actions.setNotice(phrase("data_download_desktop_started"));
        return;
      }
      const fileName = String(asset.fileName ?? intentId);
      const isPrivate = asset.access === "private";
      // One shard download at a time: a private file has no other road in the desktop.
      if (isPrivate && slot.shard && services.downloads?.()) {
        actions.setNotice(phrase("data_download_one_at_a_time"));
        return;
      }
      const engine = await loadEngine();
      const { deps, end } = depsFor(engine, intentId, isPrivate, slot.batch);
      actions.setBusy("download");
      try {
        const outcome = await engine.runStoredFileDownload(deps, {
          intentId,
          fileName,
          fileSize: Number(asset.fileSize ?? 0),
          private: isPrivate,
          ...(typeof asset.dataKeyBase64 === "string" && asset.dataKeyBase64 ? { dataKeyBase64: asset.dataKeyBase64 } : {}),
          stopReason: health ? distributionStopReason(health) : "",
        });
        tell(outcome, intentId, fileName);
      } finally {
        end();
        actions.setBusy("");
      }
    },
    [store, actions, locale, depsFor, tell, services],
  );

  // A shard download of the native list resumed; refusals and failures are thrown.
  const resumeShards = useCallback(
    async (entry: Record<string, unknown>): Promise<DownloadOutcome> => {
      const partial = partialOf(entry);
      if (partial.visibility === "private" && !store.getState().lock.unlocked) throw new Error(t(locale, "data_download_private_locked"));
      const slot = downloadSlotOf(store);
      const engine = await loadEngine();
      const { deps, end } = depsFor(engine, partial.intentId, partial.visibility === "private");
      try {
        return await engine.resumeShardDownload(deps, partial);
      } finally {
        end();
      }
    },
    [store, locale, depsFor],
  );

  // Once per life of the interface: the public shard downloads left unfinished, one after
  // another, until one is already running.
  useEffect(() => {
    const native = services.downloads?.() ?? null;
    const slot = downloadSlotOf(store);
    if (!native || slot.resumedAtStart) return;
    slot.resumedAtStart = true;
    void (async () => {
      const [list, active] = await Promise.all([native.list().catch(() => []), native.active().catch(() => [])]);
      const activeIds = new Set((Array.isArray(active) ? active : []).map((a) => str((a as Record<string, unknown>)?.intentId)).filter((id) => id !== ""));
      for (const entry of autoResumableShardTasks(list, { activeIntentIds: activeIds })) {
        if (slot.shard) break;
        try {
          const outcome = await resumeShards(entry);
          if (outcome.kind === "saved") tell(outcome, str(entry.intentId), str(entry.fileName));
        } catch {
          // A single failure leaves the entry in the list for the user.
        }
      }
      await readList(services.downloads?.() ?? null, actions);
    })();
  }, [store, actions, resumeShards, tell, services]);

  const continueEntry = useCallback(
    async (entry: Record<string, unknown>) => {
      const native = services.downloads?.() ?? null;
      const intentId = str(entry.intentId);
      try {
        if (entry.kind === "shards") {
          tell(await resumeShards(entry), intentId, str(entry.fileName));
          return;
        }
        if (!native) return;
        const request: Record<string, unknown> = {
          intentId,
          gatewayUrl: api.getDownloadBaseUrl(),
          fileName: str(entry.fileName),
          fileSize: num(entry.fileSize),
          ...(str(entry.fileRoot) ? { fileRoot: str(entry.fileRoot) } : {}),
        };
        actions.patch({ lastRangedRequest: request });
        actions.setBusy("download");
        actions.setNotice(phrase("data_download_desktop_started"));
        const snapshot = toDownloadSnapshot(await native.start(request));
        if (snapshot) actions.setDownload(snapshot);
      } catch (error) {
        tell({ kind: "failed", error }, intentId, str(entry.fileName));
      } finally {
        actions.setBusy("");
        await readList(services.downloads?.() ?? null, actions);
      }
    },
    [api, actions, locale, resumeShards, tell, services],
  );

  const pauseEntry = useCallback(
    async (entry: Record<string, unknown>) => {
      const intentId = str(entry.intentId);
      const slot = downloadSlotOf(store);
      const bar = store.getState().download;
      if (slot.shard && sameIdText(slot.shard.intentId, intentId)) {
        slot.shard.paused = true;
        if (bar && sameIdText(bar.intentId, intentId)) actions.setDownload({ ...bar, status: "paused" });
      } else if (bar && sameIdText(bar.intentId, intentId))
        await services
          .downloads?.()
          ?.pause(intentId)
          .catch(() => {});
      await readList(services.downloads?.() ?? null, actions);
    },
    [store, actions, services],
  );

  const discardEntry = useCallback(
    async (entry: Record<string, unknown>) => {
      const intentId = str(entry.intentId);
      const native = services.downloads?.() ?? null;
      const slot = downloadSlotOf(store);
      if (slot.shard && sameIdText(slot.shard.intentId, intentId)) slot.shard.controller.abort();
      if (entry.kind === "shards") await native?.shardCancel(intentId).catch(() => {});
      else await native?.cancel(intentId).catch(() => {});
      actions.setResumableDownloads(store.getState().resumableDownloads.filter((e) => !sameIdText(str(e.intentId), intentId)));
      await readList(services.downloads?.() ?? null, actions);
    },
    [store, actions, services],
  );

  const downloadCollectionFile = useCallback(
    async (item: { intentId: string; fileName: string; encrypted: boolean }) => {
      // An encrypted file no wallet here can open is refused: its bytes alone are ciphertext.
      if (item.encrypted && address === "") {
        actions.setNotice(phrase("col_download_needs_wallet"));
        return;
      }
      const engine = await loadEngine();
      const { deps, end } = depsFor(engine, item.intentId, item.encrypted);
      actions.setBusy("download");
      try {
        const outcome = await engine.browserRoad(deps, { intentId: item.intentId, fileName: item.fileName, fileSize: 0, private: item.encrypted, stopReason: "" });
        if (outcome.kind === "saved") actions.setNotice(phrase("data_download_started"));
      } catch (error) {
        actions.setNotice(errorPhrase(error, phrase("data_download_failed")));
      } finally {
        end();
        actions.setBusy("");
      }
    },
    [actions, locale, address, depsFor],
  );

  // The intent's size and name are the chain's; the shared file is saved under its own name.
  const downloadShared = useCallback(
    async (opened: { intentId: string; dataKeyBase64: string }) => {
      const intentId = opened.intentId.replace(/^0x/i, "");
      const intent = (await api.getIntent(intentId).catch(() => null)) as Record<string, unknown> | null;
      const fileSize = Number(intent?.file_size ?? 0);
      const engine = await loadEngine();
      const { deps, end } = depsFor(engine, intentId, true);
      actions.setBusy("download");
      try {
        const outcome = await engine.runStoredFileDownload(deps, {
          intentId,
          fileName: intentId,
          fileSize: Number.isFinite(fileSize) ? fileSize : 0,
          private: true,
          dataKeyBase64: opened.dataKeyBase64,
          stopReason: "",
        });
        if (outcome.kind === "failed") throw outcome.error;
        tell(outcome, intentId, intentId);
        return outcome.kind === "saved" && outcome.road !== "browser" ? outcome.path : "";
      } finally {
        end();
        actions.setBusy("");
      }
    },
    [api, actions, depsFor, tell],
  );

  const downloadCollection = useCallback(
    async (items: readonly unknown[]) => {
      const slot = downloadSlotOf(store);
      if (slot.batch || items.length === 0) return;
      const native = services.downloads?.() ?? null;
      slot.batch = true;
      actions.setBusy("download");
      try {
        const engine = await loadEngine();
        const outcome = await engine.runCollectionDownload(
          {
            download: async (item: CollectionDownload) => {
              const { deps, end } = depsFor(engine, item.intentId, item.route === "private");
              try {
                return await engine.collectionItemDownload(deps, item);
              } finally {
                end();
              }
            },
            activeIntentIds: async () => {
              const active = await native?.active().catch(() => []);
              return new Set((Array.isArray(active) ? active : []).map((a) => str((a as Record<string, unknown>)?.intentId)).filter((id) => id !== ""));
            },
            currentShardIntentId: () => slot.shard?.intentId ?? "",
            completed: slot.completed,
            locked: !store.getState().lock.unlocked,
            onProgress: (i, total, name) => actions.setNotice(phrase("col_download_progress", { i, total, name })),
            onItem: (item, result) => {
              const now = Date.now();
              if (result.ok) {
                if (result.path === "" || firstAnnouncement(store, { intentId: item.intentId, path: result.path }))
                  actions.recordNotification(downloadCompletedNotification(locale, { name: result.fileName, intentId: item.intentId, timestamp: now }));
              } else
                actions.recordNotification(
                  downloadFailedNotification(locale, { name: item.fileName, intentId: item.intentId, reason: describeError(result.error, locale, t(locale, "data_download_failed")), timestamp: now }),
                );
            },
          },
          items,
        );
        if (outcome.kind === "locked") {
          actions.setNotice(phrase("data_download_private_locked"));
          return;
        }
        if (outcome.ran) await readList(services.downloads?.() ?? null, actions);
        actions.setNotice(phrase("col_download_summary", { ok: outcome.ok, fail: outcome.fail, skip: outcome.skip }));
        if (outcome.ran) actions.recordNotification(downloadBatchNotification(locale, { ok: outcome.ok, fail: outcome.fail, skip: outcome.skip, timestamp: Date.now() }));
      } finally {
        slot.batch = false;
        actions.setBusy("");
      }
    },
    [store, actions, locale, depsFor, services],
  );

  return { download, continueEntry, pauseEntry, discardEntry, downloadCollectionFile, downloadCollection, recoverDataKey: recover, downloadShared };
}
