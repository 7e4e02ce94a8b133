// Which road a stored file takes back: the shard road (the page fetches, verifies and decodes
// shards and the native shard session writes the file), the ranged road (the native side fetches
// the whole stored file in ranged chunks), or the page's own download saved by the browser.
import { pickNum, type PlanObject } from "../../../downloads/planFields";

export type DownloadRoute =
  // A collection download runs: the notice says so and nothing starts.
  | { kind: "batch_busy" }
  // The chain stopped distributing the file.
  | { kind: "not_served"; reason: string }
  // A public file with the native download commands: the shard road first, then the ranged one.
  | { kind: "public_native" }
  // A private file with a native shard session.
  | { kind: "private_shards" }
  | { kind: "browser" };

export interface RouteInput {
  batchRunning: boolean;
  stopReason: string;
  private: boolean;
  nativeDownloads: boolean;
  nativeShardSession: boolean;
}

export function chooseDownloadRoute(input: RouteInput): DownloadRoute {
  if (input.batchRunning) return { kind: "batch_busy" };
  if (input.stopReason !== "") return { kind: "not_served", reason: input.stopReason };
  if (!input.private && input.nativeDownloads) return { kind: "public_native" };
  if (input.private && input.nativeShardSession) return { kind: "private_shards" };
  return { kind: "browser" };
}

// An active native download of the intent that a new start would double.
export function runningNativeDownload(active: unknown, intentId: string): Record<string, unknown> | null {
  const list = Array.isArray(active) ? active : [];
  for (const entry of list as unknown[]) {
    const e = entry !== null && typeof entry === "object" ? (entry as Record<string, unknown>) : {};
    if (String(e.intentId ?? "").toLowerCase() === intentId.toLowerCase() && (e.status === "running" || e.status === "paused")) return e;
  }
  return null;
}

// The size the ranged road needs: the plan's file size, else the stored file's, when it is a
// positive whole number; else the ranged road is not taken.
export function rangedFileSize(plan: PlanObject, assetSize: unknown): number | null {
  const stated = pickNum(plan, "fileSize", "file_size");
  const size = Number.isSafeInteger(stated) && stated > 0 ? stated : Number(assetSize);
  return Number.isSafeInteger(size) && size > 0 ? size : null;
}

// Two roots name the same content: trimmed, lower case, without "0x".
export function sameRoot(a: string, b: string): boolean {
  const norm = (s: string) => s.trim().toLowerCase().replace(/^0x/, "");
  return norm(a) === norm(b);
}

// The whole percent the browser road shows; 0 while the total is unknown.
export function browserPercent(done: number, total: number): number {
  return total > 0 ? Math.floor((done * 100) / total) : 0;
}
