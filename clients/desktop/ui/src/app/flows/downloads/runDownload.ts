// A stored file fetched back by the road `chooseDownloadRoute` picks: a public file by the shard
// road (segments fetched, verified and decoded here, written by the native shard session),
// falling back to the ranged road (the native side fetches the stored file from the gateway),
// then to the page's own download (never after a full disk, which every road writes to); a private file by the shard road with its data key. The
// caller gives the gateway client, the native commands, the codec and the outcome callbacks.
import type { DownloadsBridge } from "../../../bridge/bridge";
import type { ChainApi } from "../../../chain/chainApi";
import type { SegmentCipher, ShardCodec } from "../../../downloads/codec";
import { downloadFile } from "../../../downloads/downloadFile";
import { downloadPrivateFile } from "../../../downloads/downloadPrivateFile";
import { pickStr, planOf, planSegmentRoots } from "../../../downloads/planFields";
import { createPrivateSegmentSource, privateShardRequest } from "../../../downloads/privateSegmentSource";
import { downloadSegmentShards, notEnoughShards, segmentParts, TooFewShardsError } from "../../../downloads/segmentShards";
import { segmentLengthFor } from "../../../downloads/segmentGeometry";
import { segmentsAhead } from "../../../downloads/segmentsAhead";
import { desktopShardSession, runShardDownload, shardSnapshot, type SegmentBytes, type ShardDownloadRequest } from "../../../downloads/shardDriver";
import { shardConnMeta, shardPlanOf } from "../../../downloads/shardPlan";
import { chooseDownloadRoute, rangedFileSize, runningNativeDownload, sameRoot, type DownloadRoute } from "./downloadRoute";
import { isAbortError } from "../../../lib/async";
import { releaseBuffers } from "../../../lib/releaseBuffers";
import { isDiskFull } from "../../../downloads/diskFull";
import { ANOTHER_SHARD_RUNNING } from "./downloadSlot";

export interface StoredFile {
  intentId: string;
  fileName: string;
  fileSize: number;
  private: boolean;
  dataKeyBase64?: string;
  stopReason: string;
}

export type DownloadOutcome =
  | { kind: "notice"; key: "data_download_desktop_started" | "data_download_not_served"; reason?: string }
  | { kind: "saved"; road: "shards" | "ranged" | "browser"; path: string; fileName: string }
  | { kind: "started"; road: "ranged"; snapshot: Record<string, unknown> }
  | { kind: "cancelled" }
  | { kind: "failed"; error: unknown };

export interface DownloadDeps {
  api: ChainApi;
  downloads: DownloadsBridge | null;
  codec: ShardCodec;
  cipher: SegmentCipher;
  allowLocalEndpoints: boolean;
  batchRunning: boolean;
  // Whether a shard download runs already: only one runs at a time.
  shardRunning: () => boolean;
  // The running shard download's pause flag and abort signal.
  isPaused: () => boolean;
  signal: AbortSignal;
  onSnapshot: (snapshot: Record<string, unknown> | null) => void;
  onShardStart: () => void;
  onRangedStart: (request: Record<string, unknown>) => void;
  // The page's own download: when it starts (its cancel is the abort signal's) and its bytes.
  onBrowserStart?: () => void;
  onBrowserProgress?: (done: number, total: number) => void;
  // The page's own download is handed the bytes to save under their name, in order as parts;
  // its answer is where.
  saveBlob: (fileName: string, parts: readonly Uint8Array[]) => Promise<string>;
  // A private file's data key when the state holds none.
  recoverDataKey: (intentId: string) => Promise<string>;
  // Whether the gateway says it can still rebuild the stored file from its miners' shards.
  gatewayCanServe?: (intentId: string) => Promise<boolean>;
}

// The shard road of a public file with its shard plan, to its end; failures are thrown.
async function runPublicShards(deps: DownloadDeps, file: StoredFile, plan: Record<string, unknown>, shardPlan: ShardPlanOf): Promise<DownloadOutcome> {
  const request: ShardDownloadRequest = { ...shardPlan.request, visibility: "public" };
  const meta = shardConnMeta(plan, "public");
  const options = { codec: deps.codec, allowLocalEndpoints: deps.allowLocalEndpoints, signal: deps.signal };
  // Public segments do not depend on each other: the next ones are fetched while one is written.
  // A segment whose data shards all came is written from them as they are. Its shards are
  // fetched afresh for this segment alone (the hashing workers hand over bytes of their own), so
  // they and a segment rebuilt from them are the download's to release once written.
  return runShards(deps, request, meta, segmentsAhead(request.segmentSize), async (index, fetchSignal) => {
    const shards = await downloadSegmentShards(deps.api, file.intentId, plan, index, shardPlan.dataShards, shardPlan.parityShards, { ...options, fetchSignal: fetchSignal ?? null });
    const parts = segmentParts(deps.codec, shards, shardPlan.dataShards, shardPlan.parityShards, segmentLengthFor(request.fileSize, request.segmentSize, index));
    if (!parts) {
      const failure = notEnoughShards(index, shards, shardPlan.dataShards);
      releaseBuffers(shards);
      throw failure;
    }
    return { parts, owned: [...parts, ...shards] };
  });
}

// A shard download through the native shard session, its progress and its end in the snapshot.
async function runShards(
  deps: DownloadDeps,
  request: ShardDownloadRequest,
  meta: ReturnType<typeof shardConnMeta> | Record<string, never>,
  ahead: number,
  fetchSegment: (index: number, signal?: AbortSignal) => Promise<SegmentBytes>,
): Promise<DownloadOutcome> {
  deps.onShardStart();
  let last: Parameters<typeof shardSnapshot>[1] = { bytesDone: 0, percent: 0, completedSegments: 0, totalSegments: request.totalSegments };
  let path: string;
  try {
    ({ path } = await runShardDownload({
      session: desktopShardSession(deps.downloads!),
      request,
      isPaused: deps.isPaused,
      signal: deps.signal,
      onProgress: (p) => {
        last = p;
        deps.onSnapshot(shardSnapshot(request, p, deps.isPaused() ? "paused" : "running", "", meta));
      },
      fetchSegment,
      ahead,
    }));
  } catch (err) {
    // A full disk stays in the bar with what was written, for its cancel to remove.
    if (isDiskFull(err)) deps.onSnapshot(shardSnapshot(request, last, "error", err instanceof Error ? err.message : String(err), { ...meta, said: (err as { said?: unknown }).said }));
    throw err;
  }
  deps.onSnapshot({
    ...shardSnapshot(request, { bytesDone: request.fileSize, percent: 100, completedSegments: request.totalSegments, totalSegments: request.totalSegments }, "completed", "", meta),
    path,
  });
  return { kind: "saved", road: "shards", path, fileName: request.fileName };
}

type ShardPlanOf = NonNullable<Awaited<ReturnType<typeof shardPlanOf>>>;

// The shard road, or null to fall through to the ranged road (an abort ends the download). A
// segment whose shards could not be had after its rounds fails the download instead: the
// gateway's copy is built from the same miners, and the part written so far stays for a
// continue once they answer again (the caller still takes the gateway's copy when the gateway
// says it reaches enough of them, `gatewayServesWhatPageCannot`).
export async function publicShardRoad(deps: DownloadDeps, file: StoredFile, plan: Record<string, unknown>): Promise<DownloadOutcome | null> {
  // With another shard download running the public file takes the ranged road.
  if (deps.shardRunning()) return null;
  const shardPlan = await shardPlanOf(plan, file.intentId, file.fileName, file.fileSize, deps.codec.merkleRoot).catch(() => null);
  if (!shardPlan || !deps.downloads) return null;
  try {
    return await runPublicShards(deps, file, plan, shardPlan);
  } catch (err) {
    if (isDiskFull(err)) return { kind: "failed", error: err };
    deps.onSnapshot(null);
    if (isAbortError(err) || deps.signal.aborted) return { kind: "cancelled" };
    if (err instanceof TooFewShardsError) return { kind: "failed", error: err };
    return null;
  }
}

// A shard road that ended short of shards, for a file the gateway says it can still rebuild:
// the miners are out of this machine's reach but not of the gateway's, whose copy is then taken.
export async function gatewayServesWhatPageCannot(deps: DownloadDeps, file: StoredFile, outcome: DownloadOutcome): Promise<boolean> {
  if (outcome.kind !== "failed" || !(outcome.error instanceof TooFewShardsError) || !deps.gatewayCanServe) return false;
  return deps.gatewayCanServe(file.intentId).catch(() => false);
}

export async function rangedRoad(deps: DownloadDeps, file: StoredFile, plan: Record<string, unknown>): Promise<DownloadOutcome | null> {
  const size = rangedFileSize(plan, file.fileSize);
  if (size === null || !deps.downloads) return null;
  const request = {
    intentId: file.intentId,
    gatewayUrl: deps.api.getDownloadBaseUrl(),
    fileName: pickStr(plan, "fileName", "file_name") || file.fileName || file.intentId,
    fileSize: size,
    fileRoot: pickStr(plan, "fileRoot", "file_root"),
    segmentRoots: planSegmentRoots(plan),
  };
  deps.onRangedStart(request);
  const snapshot = (await deps.downloads.start(request)) as Record<string, unknown> | null;
  if (snapshot) deps.onSnapshot(snapshot);
  if (snapshot?.status === "completed") return { kind: "saved", road: "ranged", path: String(snapshot.path ?? ""), fileName: request.fileName };
  return { kind: "started", road: "ranged", snapshot: snapshot ?? {} };
}

export async function privateShardRoad(deps: DownloadDeps, file: StoredFile, partial?: PartialDownload): Promise<DownloadOutcome> {
  if (deps.shardRunning()) throw new Error(ANOTHER_SHARD_RUNNING);
  const dataKeyBase64 = file.dataKeyBase64 || (await deps.recoverDataKey(file.intentId));
  const source = await createPrivateSegmentSource(deps.api, file.intentId, {
    codec: deps.codec,
    cipher: deps.cipher,
    dataKeyBase64,
    allowLocalEndpoints: deps.allowLocalEndpoints,
    signal: deps.signal,
  });
  if (partial && partialChanged(partial, source.plaintextSize, source.fileRoot)) throw new Error(INTENT_CHANGED);
  let meta = {};
  try {
    meta = shardConnMeta(planOf(await deps.api.getManifest(file.intentId)), "private");
  } catch {
    meta = {};
  }
  const request = privateShardRequest(source);
  // A private segment's chain value comes from the one before: one segment at a time. Each
  // plain segment is made for its fetch alone, the download's to release once written.
  return runShards(deps, request, meta, 0, async (index) => {
    const plain = await source.fetchSegment(index);
    return { parts: [plain], owned: [plain] };
  });
}

export async function browserRoad(deps: DownloadDeps, file: StoredFile): Promise<DownloadOutcome> {
  deps.onBrowserStart?.();
  const options = {
    codec: deps.codec,
    allowLocalEndpoints: deps.allowLocalEndpoints,
    signal: deps.signal,
    ...(deps.onBrowserProgress ? { onProgress: deps.onBrowserProgress } : {}),
  };
  const got = file.private
    ? await downloadPrivateFile(deps.api, file.intentId, { ...options, cipher: deps.cipher, dataKeyBase64: file.dataKeyBase64 || (await deps.recoverDataKey(file.intentId)) })
    : await downloadFile(deps.api, file.intentId, "", options);
  const name = got.fileName || file.fileName;
  return { kind: "saved", road: "browser", path: await deps.saveBlob(name, got.parts), fileName: name };
}

// A download left unfinished on disk, as the native list gives it.
export interface PartialDownload {
  intentId: string;
  fileName: string;
  fileSize: number;
  fileRoot: string;
  visibility: string;
}

export const INTENT_CHANGED = "intent changed since the partial download";
export const SHARD_UNAVAILABLE = "shard download unavailable";
export { ANOTHER_SHARD_RUNNING };
export const ALREADY_RUNNING = "download already running";
export const NO_SHARD_PLAN = "shard plan unavailable";

// The stored file no longer is the one the partial download began: another size, or another
// root where the partial download knows one.
export function partialChanged(partial: Pick<PartialDownload, "fileSize" | "fileRoot">, fileSize: number, fileRoot: string): boolean {
  if (fileSize !== partial.fileSize) return true;
  return partial.fileRoot.trim() !== "" && !sameRoot(partial.fileRoot, fileRoot);
}

// Resumes a shard download of the native list: a private one as a private shard download of the
// entry, a public one from the intent's shard plan, in both cases only while the stored file is
// still the one the entry began. Refusals and failures are thrown. Only this page writes shard
// sessions, so only its own slot tells whether one runs: the native session of a download that
// failed stays "running" until it is finished or cancelled, and may be continued.
export async function resumeShardDownload(deps: DownloadDeps, partial: PartialDownload): Promise<DownloadOutcome> {
  if (!deps.downloads) throw new Error(SHARD_UNAVAILABLE);
  if (deps.shardRunning()) throw new Error(ANOTHER_SHARD_RUNNING);
  const file: StoredFile = { intentId: partial.intentId, fileName: partial.fileName, fileSize: partial.fileSize, private: partial.visibility === "private", stopReason: "" };
  if (file.private) return privateShardRoad(deps, file, partial);
  const plan = planOf(await deps.api.getManifest(partial.intentId));
  const shardPlan = await shardPlanOf(plan, file.intentId, file.fileName, file.fileSize, deps.codec.merkleRoot).catch(() => null);
  if (!shardPlan) throw new Error(NO_SHARD_PLAN);
  if (partialChanged(partial, shardPlan.request.fileSize, shardPlan.request.fileRoot)) throw new Error(INTENT_CHANGED);
  return runPublicShards(deps, file, plan, shardPlan);
}

// Runs the download of one stored file to its end (or to the native side's start of a ranged
// one) and says how it ended.
export async function runStoredFileDownload(deps: DownloadDeps, file: StoredFile): Promise<DownloadOutcome> {
  const route: DownloadRoute = chooseDownloadRoute({
    batchRunning: deps.batchRunning,
    stopReason: file.stopReason,
    private: file.private,
    nativeDownloads: deps.downloads !== null,
    nativeShardSession: deps.downloads !== null,
  });
  if (route.kind === "batch_busy") return { kind: "notice", key: "data_download_desktop_started" };
  if (route.kind === "not_served") return { kind: "notice", key: "data_download_not_served", reason: route.reason };
  try {
    if (route.kind === "public_native" && deps.downloads) {
      const running = runningNativeDownload(await deps.downloads.active().catch(() => []), file.intentId);
      if (running) {
        deps.onSnapshot(running);
        return { kind: "notice", key: "data_download_desktop_started" };
      }
      try {
        const plan = planOf(await deps.api.getManifest(file.intentId));
        const shards = await publicShardRoad(deps, file, plan);
        if (shards && !(await gatewayServesWhatPageCannot(deps, file, shards))) return shards;
        const ranged = await rangedRoad(deps, file, plan);
        if (ranged) return ranged;
      } catch (err) {
        if (isAbortError(err)) return { kind: "cancelled" };
        if (isDiskFull(err)) return { kind: "failed", error: err };
        // Falls through to the page's own download.
      }
    }
    if (route.kind === "private_shards" && deps.downloads) {
      try {
        return await privateShardRoad(deps, file);
      } catch (err) {
        if (isAbortError(err) || deps.signal.aborted) return { kind: "cancelled" };
        if (isDiskFull(err) || (err instanceof Error && err.message === ANOTHER_SHARD_RUNNING)) return { kind: "failed", error: err };
        const known = await deps.downloads.shardStatus(file.intentId).catch(() => null);
        if (known) return { kind: "failed", error: err };
      }
    }
    return await browserRoad(deps, file);
  } catch (err) {
    if (isAbortError(err) || deps.signal.aborted) return { kind: "cancelled" };
    return { kind: "failed", error: err };
  }
}
