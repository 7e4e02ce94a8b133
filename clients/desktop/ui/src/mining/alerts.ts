// Alerts from one sample of the local miner and its standing on the chain. The rules run in
// a fixed order and each gives at most one alert, so the list holds every code once.

import { formatSize } from "../format/sizes";
import { miningTextf, type Locale } from "./texts";

export const REWARDS_STALL_SECONDS = 1800;
export const CAPACITY_FULL_RATIO = 0.95;
export const DISK_LOW_RATIO = 1.1;

export type AlertSeverity = "critical" | "warning";

export interface MiningAlert {
  code: string;
  severity: AlertSeverity;
  detail?: Record<string, unknown>;
}

export interface MiningSample {
  processRunning?: boolean;
  lastExitCode?: number | null;
  expectLocalProcess?: boolean;
  minerFound?: boolean;
  minerStatus?: string | null;
  chainEndpoint?: string | null;
  localEndpoint?: string | null;
  stakeWei?: string | null;
  minStakeWei?: string | null;
  eligible?: boolean | null;
  consecutiveFailures?: number | null;
  maxConsecutiveFailures?: number | null;
  usedBytes?: number | null;
  capacityBytes?: number | null;
  diskFreeBytes?: number | null;
  minDiskBytes?: number | null;
  rewardsOst?: number | null;
  previousRewardsOst?: number | null;
  sinceLastSampleSeconds?: number | null;
}

// An absent or non-finite number counts as 0.
const num = (value: number | null | undefined): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

const present = (value: number | null | undefined): value is number => typeof value === "number" && Number.isFinite(value);

// A decimal integer text as a big integer; anything else is 0.
export function bigintOf(text: string | null | undefined): bigint {
  if (typeof text !== "string") return 0n;
  const value = text.trim();
  return /^-?\d+$/.test(value) ? BigInt(value) : 0n;
}

function endpointKey(text: string | null | undefined): string {
  return (text ?? "")
    .trim()
    .toLowerCase()
    .replace(/^https?:\/\//, "")
    .replace(/\/+$/, "");
}

// Two endpoints name the same place when they agree without scheme, letter case and
// trailing slashes; an empty first side is never the same as anything.
export function sameEndpoint(a: string | null | undefined, b: string | null | undefined): boolean {
  const left = endpointKey(a);
  return left !== "" && left === endpointKey(b);
}

export function evaluateMiningSample(sample: MiningSample): MiningAlert[] {
  const alerts: MiningAlert[] = [];
  const status = sample.minerStatus ?? "";
  const found = sample.minerFound === true;
  const known = found && status !== "";
  const running = sample.processRunning === true;
  const watchProcess = !running && sample.expectLocalProcess !== false;
  const failures = num(sample.consecutiveFailures);
  const limit = num(sample.maxConsecutiveFailures);
  const degraded = found && status === "degraded";

  if (watchProcess && present(sample.lastExitCode) && sample.lastExitCode !== 0) {
    alerts.push({ code: "process_exited", severity: "critical", detail: { code: sample.lastExitCode } });
  } else if (watchProcess && known && status !== "exiting" && status !== "exited") {
    alerts.push({ code: "process_stopped", severity: "critical" });
  }
  if (degraded) alerts.push({ code: "miner_degraded", severity: "critical", detail: { failures, max: limit } });
  if (found && status === "exiting") alerts.push({ code: "miner_exiting", severity: "warning" });
  if (running && !found) alerts.push({ code: "miner_unregistered", severity: "warning" });

  const chain = (sample.chainEndpoint ?? "").trim();
  const local = (sample.localEndpoint ?? "").trim();
  if (known && chain !== "" && local !== "" && !sameEndpoint(chain, local)) {
    alerts.push({ code: "endpoint_mismatch", severity: "critical", detail: { chain, local } });
  }
  if (!degraded && limit > 0 && failures > 0 && failures >= limit - 1) {
    alerts.push({ code: "proofs_failing", severity: "critical", detail: { failures, max: limit } });
  }
  const minStake = bigintOf(sample.minStakeWei);
  if (found && minStake > 0n && bigintOf(sample.stakeWei) < minStake) {
    alerts.push({ code: "stake_below_floor", severity: "critical" });
  }
  if (sample.eligible === false) alerts.push({ code: "not_eligible", severity: "warning" });

  const free = num(sample.diskFreeBytes);
  const minDisk = num(sample.minDiskBytes);
  // As a ratio: the product minDisk x 1.1 is not exact in doubles (50 GB x 1.1 lies just
  // above 55 GB), while a quotient that is exactly 1.1 reads as the constant itself.
  if (minDisk > 0 && free > 0 && free / minDisk < DISK_LOW_RATIO) {
    alerts.push({ code: "disk_low", severity: "warning", detail: { free, min: minDisk } });
  }
  const used = num(sample.usedBytes);
  const capacity = num(sample.capacityBytes);
  if (capacity > 0 && used >= capacity * CAPACITY_FULL_RATIO) {
    alerts.push({ code: "capacity_full", severity: "warning", detail: { used, capacity } });
  }
  const elapsed = num(sample.sinceLastSampleSeconds);
  if (
    running &&
    known &&
    status === "active" &&
    elapsed >= REWARDS_STALL_SECONDS &&
    present(sample.rewardsOst) &&
    present(sample.previousRewardsOst) &&
    sample.rewardsOst <= sample.previousRewardsOst
  ) {
    alerts.push({ code: "rewards_stalled", severity: "warning", detail: { seconds: Math.round(elapsed) } });
  }
  return alerts;
}

const SIZE_MEMBERS = ["free", "min", "used", "capacity"] as const;

export function miningAlertText(locale: Locale, alert: MiningAlert): string {
  const values: Record<string, unknown> = { ...(alert.detail ?? {}) };
  if (typeof values.seconds === "number") values.minutes = Math.round(values.seconds / 60);
  for (const name of SIZE_MEMBERS) {
    const value = values[name];
    if (typeof value === "number") values[name] = formatSize(value);
  }
  return miningTextf(locale, `mon_alert_${alert.code}`, values);
}
