// Whether the stake may be redeemed now: the gate over the gateway's exit status, the gate
// over the local deletion-task scan, and the blockers the redeem dialog lists.

import type { MinerExitBlocker, MinerExitStatus, MinerPendingIntent } from "./exitStatus";

export type RedeemGate =
  { state: "unknown"; reason: string } | { state: "cooldown"; redeemAt: number } | { state: "blocked"; blockers: MinerExitBlocker[]; pending: MinerPendingIntent[] } | { state: "ready" };

export type CleanupGate = { state: "unknown"; reason: string } | { state: "loading" } | { state: "pending"; count: number } | { state: "ready" };

// The chain's names of blockers that the figures below also imply, under the name used here.
const SAME_BLOCKER: Readonly<Record<string, string>> = { pending_reservations: "reserved_assignments" };

// The gateway's blockers in order, each code once with its first detail, then the ones the
// figures imply and the gateway did not name.
export function blockersForStatus(status: MinerExitStatus): MinerExitBlocker[] {
  const out: MinerExitBlocker[] = [];
  const seen = new Set<string>();
  const add = (given: string, detail: string) => {
    const code = Object.prototype.hasOwnProperty.call(SAME_BLOCKER, given) ? SAME_BLOCKER[given]! : given;
    if (seen.has(code)) return;
    seen.add(code);
    out.push({ code, detail });
  };
  for (const blocker of status.blockers) add(blocker.code, blocker.detail ?? "");
  if (status.stored_bytes > 0) add("active_storage", "");
  if (status.reserved_bytes > 0) add("reserved_assignments", "");
  if (status.unfinalized_receipts > 0) add("unfinalized_receipts", "");
  if (status.cleanup_pending > 0) add("cleanup_pending", "");
  if (status.truncated) add("scan_truncated", "");
  return out;
}

export function redeemGate(status: MinerExitStatus | null): RedeemGate {
  if (status === null) return { state: "unknown", reason: "exit-status unavailable" };
  if (status.status === "exiting") return { state: "cooldown", redeemAt: status.redeem_at_unix };
  const blockers = blockersForStatus(status);
  return blockers.length === 0 ? { state: "ready" } : { state: "blocked", blockers, pending: status.pending_intents };
}

export interface CleanupScan {
  error?: string | null;
  pending: number | null;
  partial?: boolean;
}

export function redeemCleanupGate(scan: CleanupScan): CleanupGate {
  if (typeof scan.error === "string" && scan.error !== "") return { state: "unknown", reason: scan.error };
  if (scan.pending === null) return { state: "loading" };
  if (scan.partial === true && scan.pending === 0) return { state: "unknown", reason: "" };
  if (scan.pending > 0) return { state: "pending", count: scan.pending };
  return { state: "ready" };
}

const CLEANUP_BLOCKERS: Partial<Record<CleanupGate["state"], string>> = {
  pending: "cleanup_pending",
  loading: "cleanup_loading",
  unknown: "cleanup_unknown",
};

export function redeemBlockers(running: boolean, usedBytes: number, cleanup: CleanupGate): string[] {
  const out: string[] = [];
  if (running) out.push("running");
  if (usedBytes > 0) out.push("used_bytes");
  const fromCleanup = CLEANUP_BLOCKERS[cleanup.state];
  if (fromCleanup !== undefined) out.push(fromCleanup);
  return out;
}
