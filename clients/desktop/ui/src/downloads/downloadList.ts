// Helpers of the data page's download list: byte and time texts, which shard sessions to resume
// at start, which files of a collection to download and the batch that runs them, and the
// labels of intents that are no longer served.
import { formatSize } from "../format/sizes";
import { textTable, type Locale } from "../texts/translations";
import { ownEntry } from "../lib/ownEntry";

// A transfer's bytes in the interface's one rule for byte sizes (`formatSize`: binary steps,
// KiB to TiB), so the download bar and the file lists show one file's size alike.
export function formatDownloadBytes(value: number): string {
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) return "0 B";
  return formatSize(value);
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatDownloadEta(seconds: number): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds <= 0) return "";
  const s = Math.ceil(seconds);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${two(s % 60)}s`;
  return `${Math.floor(s / 3600)}h ${two(Math.floor((s % 3600) / 60))}m`;
}

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
}

function num(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function str(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export interface ResumeChoice {
  activeIntentIds?: ReadonlySet<string>;
  reservedIntentIds?: ReadonlySet<string>;
}

// Unfinished public shard sessions of the native list, in list order. Private ones need their
// key and are never resumed by themselves.
export function autoResumableShardTasks(entries: unknown, options: ResumeChoice = {}): Record<string, unknown>[] {
  const active = options.activeIntentIds ?? new Set<string>();
  const reserved = options.reservedIntentIds ?? new Set<string>();
  const chosen = new Set<string>();
  const out: Record<string, unknown>[] = [];
  for (const raw of Array.isArray(entries) ? entries : []) {
    const entry = record(raw);
    const id = str(entry.intentId);
    if (id === "" || chosen.has(id)) continue;
    if (entry.kind !== "shards" || entry.visibility === "private" || active.has(id) || reserved.has(id)) continue;
    if (num(entry.fileSize) <= 0 || num(entry.completedChunks) >= num(entry.totalChunks)) continue;
    chosen.add(id);
    out.push(entry);
  }
  return out;
}

export interface CollectionDownload {
  intentId: string;
  fileName: string;
  route: "private" | "public";
}

export interface CollectionPlanOptions {
  activeIntentIds?: ReadonlySet<string>;
  completedIntentIds?: ReadonlySet<string>;
  currentShardIntentId?: string;
}

export function planCollectionDownloads(items: readonly unknown[], options: CollectionPlanOptions = {}): { queued: CollectionDownload[]; skippedIntentIds: string[] } {
  const seen = new Set<string>();
  const queued: CollectionDownload[] = [];
  const skippedIntentIds: string[] = [];
  for (const raw of items) {
    const item = record(raw);
    const id = str(item.intentId).trim();
    if (id === "" || seen.has(id)) continue;
    seen.add(id);
    if (options.activeIntentIds?.has(id) || id === options.currentShardIntentId || options.completedIntentIds?.has(id)) {
      skippedIntentIds.push(id);
      continue;
    }
    const route = item.encrypted === true || item.access === "private" ? "private" : "public";
    queued.push({ intentId: id, fileName: str(item.fileName) || id, route });
  }
  return { queued, skippedIntentIds };
}

export interface BatchResult {
  ok: number;
  fail: number;
  succeededIntentIds: string[];
  failedIntentIds: string[];
}

// Never fails: each item's failure is counted and the batch goes on.
export async function runCollectionBatch<T extends { intentId: string }>(
  queued: readonly T[],
  download: (item: T, index: number) => Promise<unknown>,
  options: { onProgress?: (index: number, count: number, item: T) => void; delayMs?: number } = {},
): Promise<BatchResult> {
  const result: BatchResult = { ok: 0, fail: 0, succeededIntentIds: [], failedIntentIds: [] };
  for (let i = 0; i < queued.length; i += 1) {
    const item = queued[i]!;
    options.onProgress?.(i, queued.length, item);
    try {
      await download(item, i);
      result.ok += 1;
      result.succeededIntentIds.push(item.intentId);
    } catch {
      result.fail += 1;
      result.failedIntentIds.push(item.intentId);
    }
    if (options.delayMs && i < queued.length - 1) await new Promise((resolve) => setTimeout(resolve, options.delayMs));
  }
  return result;
}

export function canResumeDownload(progress: unknown): boolean {
  const status = record(progress).status;
  return status === "paused" || status === "error";
}

export function distributionStopReason(intent: unknown): string {
  const r = record(intent);
  return str(r.access_reason) || str(r.accessReason);
}

export function distributionLabel(locale: Locale, intent: unknown): string {
  const reason = distributionStopReason(intent);
  if (reason === "") return "";
  return ownEntry(textTable(locale), `data_distribution_${reason}`) ?? reason;
}
