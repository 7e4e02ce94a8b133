// The stored-file view's plain rules: the lifetime meter of a file with an expiry, and the task
// list's groups.
import type { DealAsset } from "../../app/flows/deals/useDealActions";
import type { UploadTask } from "../../app/store/uploadTypes";

export interface LifeMeter {
  percent: number;
  daysLeft: number;
}

// Seconds throughout: how much of the paid lifetime has passed, and the whole days left.
export function lifeMeter(now: number, created: number, expires: number): LifeMeter {
  const total = Math.max(1, expires - created);
  const elapsed = Math.min(total, Math.max(0, now - created));
  return { percent: Math.round((elapsed / total) * 100), daysLeft: Math.max(0, Math.ceil((expires - now) / 86_400)) };
}

export const TASK_GROUPS = [
  { key: "uploads_active", statuses: ["creating", "queued", "uploading"] },
  { key: "uploads_pending", statuses: ["paused", "needs_source", "failed"] },
  { key: "uploads_finished", statuses: ["completed", "terminated"] },
] as const;

export function taskGroups(tasks: readonly UploadTask[]): Array<{ key: string; tasks: UploadTask[] }> {
  return TASK_GROUPS.map((g) => ({ key: g.key, tasks: tasks.filter((t) => (g.statuses as readonly string[]).includes(t.status)) })).filter((g) => g.tasks.length > 0);
}

export const isUnfinished = (task: UploadTask) => task.status !== "completed" && task.status !== "terminated";

export function taskPercent(task: Pick<UploadTask, "segmentsDone" | "segmentsTotal">): number {
  return task.segmentsTotal > 0 ? Math.min(100, Math.round((task.segmentsDone / task.segmentsTotal) * 100)) : 0;
}

// The transport text of what a task used: the relay alone, the relay and a direct way, else the
// direct way it took.
export function transportLabelKey(transports: readonly string[] | undefined): string | null {
  const set = new Set(transports ?? []);
  if (set.size === 0) return null;
  const relay = set.has("gatewayRelay");
  const direct = set.has("minerDirect") || set.has("p2pDirect");
  if (relay && !direct) return "transport_gateway_relay";
  if (relay && direct) return "transport_mixed";
  return set.has("minerDirect") ? "transport_miner_direct" : "transport_p2p_direct";
}

// The stored file as the deal actions take it: its ids, name and sizes.
export function dealAssetOf(asset: { id: string; intentId?: unknown; fileName?: unknown; fileSize?: unknown; segmentSize?: unknown }): DealAsset {
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number(v ?? 0) || 0);
  return { id: asset.id, intentId: text(asset.intentId), fileName: text(asset.fileName) || asset.id, fileSize: num(asset.fileSize), segmentSize: num(asset.segmentSize) };
}
