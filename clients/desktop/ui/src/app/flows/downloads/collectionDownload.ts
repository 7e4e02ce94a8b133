// The files of a collection fetched back one after another: the items already running or
// already fetched in this life of the interface are skipped, each other item takes its road (a
// public one the shard road, then the ranged road, then the page's own download; a private one
// the private shard road, or the page's own download with its data key), and a summary counts
// what succeeded, failed and was skipped.
import { planCollectionDownloads, runCollectionBatch, type CollectionDownload } from "../../../downloads/downloadList";
import { planOf } from "../../../downloads/planFields";
import { rangedFileSize, runningNativeDownload } from "./downloadRoute";
import { ALREADY_RUNNING, browserRoad, privateShardRoad, publicShardRoad, rangedRoad, type DownloadDeps, type DownloadOutcome, type StoredFile } from "./runDownload";
import { abortError, isAbortError } from "../../../lib/async";

export const BATCH_DELAY_MS = 200;

const aborted = () => abortError("aborted");

// One public item with the native downloads: the shard road (an abort ends the item as failed),
// then the ranged road, which must end completed; when either fails the page's own download.
async function publicNativeItem(deps: DownloadDeps, file: StoredFile): Promise<DownloadOutcome> {
  const downloads = deps.downloads!;
  if (runningNativeDownload(await downloads.active().catch(() => []), file.intentId)) throw new Error(ALREADY_RUNNING);
  try {
    const plan = planOf(await deps.api.getManifest(file.intentId));
    const shards = await publicShardRoad(deps, file, plan);
    if (shards?.kind === "cancelled") throw aborted();
    if (shards) return shards;
    if (rangedFileSize(plan, file.fileSize) === null) throw new Error("invalid file size");
    const ranged = await rangedRoad(deps, file, plan);
    if (ranged?.kind === "saved") return ranged;
    const error = ranged?.kind === "started" ? String(ranged.snapshot.error ?? "") : "";
    throw new Error(error || "download incomplete");
  } catch (err) {
    if (isAbortError(err) || deps.signal.aborted) throw err;
    return browserRoad(deps, file);
  }
}

// The road of one item of a batch; its failure is thrown.
export async function collectionItemDownload(deps: DownloadDeps, item: CollectionDownload & { fileSize?: number }): Promise<DownloadOutcome> {
  const file: StoredFile = { intentId: item.intentId, fileName: item.fileName, fileSize: item.fileSize ?? 0, private: item.route === "private", stopReason: "" };
  if (!file.private && deps.downloads) return publicNativeItem(deps, file);
  if (file.private && deps.downloads) return privateShardRoad(deps, file);
  return browserRoad(deps, file);
}

export interface CollectionBatchDeps {
  // The item's download: one DownloadDeps per item (its own abort signal and snapshots).
  download(item: CollectionDownload): Promise<DownloadOutcome>;
  activeIntentIds(): Promise<Set<string>>;
  currentShardIntentId(): string;
  completed: Set<string>;
  locked: boolean;
  onProgress(index: number, total: number, name: string): void;
  // Where a saved item went ("" for the page's own download, which the browser saves).
  onItem(item: CollectionDownload, outcome: { ok: true; fileName: string; path: string } | { ok: false; error: unknown }): void;
  delayMs?: number;
}

export type CollectionBatchOutcome = { kind: "summary"; ok: number; fail: number; skip: number; ran: boolean } | { kind: "locked" };

// Plans and runs the batch. The caller holds the batch flag around it.
export async function runCollectionDownload(deps: CollectionBatchDeps, items: readonly unknown[]): Promise<CollectionBatchOutcome> {
  const plan = planCollectionDownloads(items, {
    activeIntentIds: await deps.activeIntentIds(),
    completedIntentIds: deps.completed,
    currentShardIntentId: deps.currentShardIntentId(),
  });
  const skip = plan.skippedIntentIds.length;
  if (plan.queued.length === 0) return { kind: "summary", ok: 0, fail: 0, skip, ran: false };
  if (deps.locked && plan.queued.some((q) => q.route === "private")) return { kind: "locked" };
  const result = await runCollectionBatch(
    plan.queued,
    async (item) => {
      try {
        const outcome = await deps.download(item);
        if (outcome.kind === "cancelled") throw aborted();
        if (outcome.kind === "failed") throw outcome.error;
        const saved = outcome.kind === "saved" ? outcome : null;
        deps.onItem(item, { ok: true, fileName: saved?.fileName ?? item.fileName, path: saved && saved.road !== "browser" ? saved.path : "" });
      } catch (error) {
        deps.onItem(item, { ok: false, error });
        throw error;
      }
    },
    { delayMs: deps.delayMs ?? BATCH_DELAY_MS, onProgress: (index, total, item) => deps.onProgress(index + 1, total, item.fileName) },
  );
  for (const id of result.succeededIntentIds) deps.completed.add(id);
  return { kind: "summary", ok: result.ok, fail: result.fail, skip, ran: true };
}
