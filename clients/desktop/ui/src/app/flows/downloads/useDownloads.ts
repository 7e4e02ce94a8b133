// The data page's downloads: the road of each stored file (runStoredFileDownload), the snapshot
// the page shows, the native progress events, and pause, resume and cancel of the running one.
// One shard download runs at a time; a second start of a running intent is only shown.
import { useCallback, useEffect } from "react";
import { desktopBridge } from "../../../bridge/install";
import type { SegmentCipher, ShardCodec } from "../../../downloads/codec";
import { distributionStopReason } from "../../../downloads/downloadList";
import { describeError } from "../../../format/errors";
import { downloadCompletedNotification, downloadFailedNotification } from "../../../format/notificationBuilders";
import { downloadBlob } from "../../../format/wire";
import { recoverDataKey, recoverOwnerDataKeyBase64 } from "../../../keys/recoverDataKey";
import { parseAgentKeyList } from "../../../keys/agentRecords";
import { bytesToBase64 } from "../../../encoding/base64";
import { ensureLegacyVaultKey, ensureWalletVaultKey, walletEcdhProvider } from "../../../state/signers";
import { t, tf } from "../../../texts/translate";
import { decodeShards } from "../../../uploads/erasure";
import { merkleRoot, shardHashAsync } from "../../../uploads/merkle";
import { decryptSegment, segmentChainNext, segmentPlanHashHex } from "../../../uploads/segmentCrypto";
import type { AppStore } from "../../store/actions";
import { useApp, useAppSelector } from "../../store/context";
import { selectLocale, selectedAddress } from "../../store/selectors";
import type { AssetRecord } from "../../store/types";
import { runStoredFileDownload, type DownloadDeps } from "./runDownload";

export const downloadCodec: ShardCodec = { shardHash: (data) => shardHashAsync(data), merkleRoot, decodeShards };
export const downloadCipher: SegmentCipher = { decryptSegment, segmentPlanHashHex, segmentChainNext };

interface Running {
  intentId: string;
  controller: AbortController;
  paused: boolean;
  lastRanged: Record<string, unknown> | null;
}

const running = new WeakMap<AppStore, Running>();

export interface DownloadActions {
  download(asset: AssetRecord, health?: unknown): Promise<void>;
  pause(): Promise<void>;
  resume(): Promise<void>;
  cancel(): Promise<void>;
}

// Loopback and private miner addresses are refused unless the network is a local one.
export function localNetwork(url: string): boolean {
  try {
    const host = new URL(url).hostname;
    return host === "127.0.0.1" || host === "localhost" || host === "[::1]";
  } catch {
    return false;
  }
}

export function useDownloads(): DownloadActions {
  const { store, actions } = useApp();
  const locale = useAppSelector(selectLocale);
  const api = useAppSelector((s) => s.chainApi);
  const address = useAppSelector(selectedAddress);
  const chainUrl = useAppSelector((s) => s.desktop.chainUrl);

  useEffect(() => {
    const bridge = desktopBridge();
    if (!bridge) return;
    const refresh = () => void bridge.downloads.list().then((list) => actions.patch({ resumableDownloads: Array.isArray(list) ? (list as Record<string, unknown>[]) : [] }), () => {});
    refresh();
    return bridge.downloads.onProgress((payload) => {
      const snapshot = payload as Record<string, unknown>;
      actions.patch({ downloadSnapshot: snapshot });
      const status = snapshot?.status;
      if (status === "completed" || status === "error" || status === "cancelled" || status === "paused") refresh();
    });
  }, [actions]);

  const recover = useCallback(
    async (intentId: string): Promise<string> => {
      const stored = store.getState().desktop.assets.find((a) => a.intentId === intentId && typeof a.dataKeyBase64 === "string" && a.dataKeyBase64);
      if (stored) return String(stored.dataKeyBase64);
      if (!address) throw new Error(t(locale, "err_unknown"));
      const wallet = { address };
      try {
        const chainId = String((store.getState().chainStatus as { chain_id?: unknown } | null)?.chain_id ?? "");
        const vault = await ensureWalletVaultKey(wallet, chainUrl);
        const ecdh = walletEcdhProvider(wallet);
        const agents = parseAgentKeyList(await api.listAgentKeys(address).catch(() => null)).map((k) => ({
          agent_pub: k.agentPub,
          escrowed_agent_enc_key: k.escrowedAgentEncKey,
          escrow_nonce: k.escrowNonce,
          escrow_algorithm: k.escrowAlgorithm,
        }));
        if (chainId) {
          const key = await recoverDataKey(api, intentId, { masterAddress: address, ...(vault ? { masterVaultKey: vault } : {}), ...(ecdh ? { ecdhSharedSecret: ecdh } : {}), chainId, agentKeys: agents });
          if (key) return bytesToBase64(key);
        }
      } catch {
        // The legacy vault key below.
      }
      const legacy = await ensureLegacyVaultKey(wallet);
      return recoverOwnerDataKeyBase64(api, intentId, address, "", legacy ?? undefined);
    },
    [store, address, locale, api, chainUrl],
  );

  const download = useCallback(
    async (asset: AssetRecord, health?: unknown) => {
      const intentId = String(asset.intentId ?? "");
      if (!intentId) return;
      const current = running.get(store);
      if (current && current.intentId === intentId) {
        actions.setNotice(t(locale, "data_download_desktop_started"));
        return;
      }
      const bridge = desktopBridge();
      const controller = new AbortController();
      const slot: Running = { intentId, controller, paused: false, lastRanged: null };
      const fileName = String(asset.fileName ?? intentId);
      const isPrivate = asset.access === "private";
      const deps: DownloadDeps = {
        api,
        downloads: bridge?.downloads ?? null,
        codec: downloadCodec,
        cipher: downloadCipher,
        allowLocalEndpoints: localNetwork(api.getBaseUrl()),
        batchRunning: false,
        isPaused: () => slot.paused,
        signal: controller.signal,
        onSnapshot: (snapshot) => actions.patch({ downloadSnapshot: snapshot }),
        onShardStart: () => {
          running.set(store, slot);
          actions.patch({ busy: "download" });
          actions.setNotice(t(locale, isPrivate ? "data_download_private_started" : "data_download_shard_started"));
        },
        onRangedStart: (request) => {
          slot.lastRanged = request;
          actions.patch({ busy: "download" });
          actions.setNotice(t(locale, "data_download_desktop_started"));
        },
        saveBlob: async (name, data) => {
          downloadBlob(name, data as Uint8Array<ArrayBuffer>);
          return name;
        },
        recoverDataKey: recover,
      };
      actions.patch({ busy: "download" });
      try {
        const outcome = await runStoredFileDownload(deps, {
          intentId,
          fileName,
          fileSize: Number(asset.fileSize ?? 0),
          private: isPrivate,
          ...(typeof asset.dataKeyBase64 === "string" && asset.dataKeyBase64 ? { dataKeyBase64: asset.dataKeyBase64 } : {}),
          stopReason: health ? distributionStopReason(health) : "",
        });
        const now = Date.now();
        switch (outcome.kind) {
          case "notice":
            actions.setNotice(outcome.reason ? tf(locale, outcome.key, { reason: outcome.reason }) : t(locale, outcome.key));
            break;
          case "saved":
            actions.setNotice(outcome.road === "browser" ? t(locale, "data_download_started") : tf(locale, "data_download_desktop_done", { path: outcome.path }));
            actions.recordNotification(downloadCompletedNotification(locale, { name: outcome.fileName, intentId, timestamp: now }));
            break;
          case "started":
            break;
          case "cancelled":
            actions.patch({ downloadSnapshot: null });
            actions.setNotice(t(locale, "data_download_cancelled"));
            break;
          case "failed": {
            const reason = describeError(outcome.error, locale, t(locale, "data_download_failed"));
            actions.setNotice(reason);
            actions.recordNotification(downloadFailedNotification(locale, { name: fileName, intentId, reason, timestamp: now }));
            break;
          }
        }
      } finally {
        if (running.get(store) === slot) running.delete(store);
        actions.patch({ busy: "" });
      }
    },
    [store, actions, locale, api, recover],
  );

  const snapshotIntent = () => String(store.getState().downloadSnapshot?.intentId ?? "");

  return {
    download,
    async pause() {
      const slot = running.get(store);
      const snapshot = store.getState().downloadSnapshot;
      if (slot && snapshot?.source === "shards") {
        slot.paused = true;
        actions.patch({ downloadSnapshot: { ...snapshot, status: "paused" } });
        return;
      }
      await desktopBridge()?.downloads.pause(snapshotIntent());
    },
    async resume() {
      const slot = running.get(store);
      const snapshot = store.getState().downloadSnapshot;
      if (slot && snapshot?.source === "shards") {
        slot.paused = false;
        actions.patch({ downloadSnapshot: { ...snapshot, status: "running" } });
        return;
      }
      if (slot?.lastRanged) await desktopBridge()?.downloads.start(slot.lastRanged);
    },
    async cancel() {
      const slot = running.get(store);
      const intentId = snapshotIntent();
      if (slot && store.getState().downloadSnapshot?.source === "shards") {
        slot.controller.abort();
        await desktopBridge()?.downloads.shardCancel(slot.intentId).catch(() => {});
      } else await desktopBridge()?.downloads.cancel(intentId).catch(() => {});
      actions.patch({ downloadSnapshot: null });
      actions.setNotice(t(locale, "data_download_cancelled"));
    },
  };
}
