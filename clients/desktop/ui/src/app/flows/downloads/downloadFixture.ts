// The commands and gateway of a download, faked: the manifest and the ranged road's answer are
// given, the ranged starts and the page road's saves are recorded.
import type { DownloadsBridge } from "../../../bridge/bridge";
import type { ChainApi } from "../../../chain/chainApi";
import type { DownloadDeps } from "./runDownload";
import { downloadCipher, downloadCodec } from "./downloadEngine";

export function setup(manifest: unknown, rangedAnswer: Record<string, unknown> = { status: "completed", path: "downloads/report.pdf" }) {
  const started: unknown[] = [];
  const saved: string[] = [];
  const downloads = {
    active: async () => [],
    start: async (options: unknown) => {
      started.push(options);
      return rangedAnswer;
    },
    shardStatus: async () => null,
  } as unknown as DownloadsBridge;
  const api = { getManifest: async () => manifest, getDownloadBaseUrl: () => "http://gw.test" } as unknown as ChainApi;
  const deps: DownloadDeps = {
    api,
    downloads,
    codec: downloadCodec,
    cipher: downloadCipher,
    allowLocalEndpoints: false,
    batchRunning: false,
    isPaused: () => false,
    signal: new AbortController().signal,
    onSnapshot: () => {},
    onShardStart: () => {},
    onRangedStart: () => {},
    saveBlob: async (name) => {
      saved.push(name);
      return name;
    },
    recoverDataKey: async () => {
      throw new Error("no key");
    },
  };
  return { deps, started, saved };
}
