// The miner's rewards as the gateway reports them (GET /miners/<address>/rewards): the
// split into earned, claimed, claimable and still vesting, and the per-day rows.
import { localeDateText } from "../format/localeTexts";

export interface RewardSplit {
  totalEarnedWei: bigint;
  claimedWei: bigint;
  claimableWei: bigint;
  releasedWei: bigint;
  pendingWei: bigint;
}

export interface RewardDay {
  day: number;
  totalWei: bigint;
  releasedWei: bigint;
  unclaimedWei: bigint;
}

// The integer part of a decimal text, sign allowed; anything else is 0.
export function toBig(value: unknown): bigint {
  if (typeof value === "bigint") return value;
  if (typeof value === "number") return Number.isFinite(value) ? BigInt(Math.trunc(value)) : 0n;
  if (typeof value !== "string") return 0n;
  const whole = value.trim().split(".")[0] ?? "";
  return /^-?\d+$/.test(whole) ? BigInt(whole) : 0n;
}

export const clampNonNegative = (value: bigint): bigint => (value > 0n ? value : 0n);

// `released` is what was already paid out (claimed); released now also counts what can be
// claimed; the rest of the earnings is still vesting.
export function splitMiningRewards(earned: unknown, released: unknown, claimable: unknown): RewardSplit {
  const totalEarnedWei = clampNonNegative(toBig(earned));
  const claimedWei = clampNonNegative(toBig(released));
  const claimableWei = clampNonNegative(toBig(claimable));
  const releasedWei = claimedWei + claimableWei;
  return { totalEarnedWei, claimedWei, claimableWei, releasedWei, pendingWei: clampNonNegative(totalEarnedWei - releasedWei) };
}

function member(entry: Record<string, unknown>, name: string, fallback: string): unknown {
  return entry[name] !== undefined && entry[name] !== null ? entry[name] : entry[fallback];
}

export function parseRewardDays(list: unknown): RewardDay[] {
  if (!Array.isArray(list)) return [];
  const days: RewardDay[] = [];
  for (const raw of list) {
    if (raw === null || typeof raw !== "object" || Array.isArray(raw)) continue;
    const entry = raw as Record<string, unknown>;
    const day = entry.day;
    if (typeof day !== "number" || !Number.isFinite(day) || day < 0) continue;
    const totalWei = clampNonNegative(toBig(member(entry, "total_wei", "total")));
    const releasedWei = clampNonNegative(toBig(member(entry, "released_wei", "released")));
    days.push({ day, totalWei, releasedWei, unclaimedWei: clampNonNegative(totalWei - releasedWei) });
  }
  return days.sort((a, b) => b.day - a.day);
}

export function rewardDayLabel(day: number, locale: "zh" | "en"): string {
  const date = new Date(day * 86_400_000);
  if (!Number.isFinite(day) || Number.isNaN(date.getTime())) return "-";
  return localeDateText(date, locale === "zh" ? "zh-CN" : "en-US", {
    timeZone: "UTC",
    year: "numeric",
    month: "2-digit",
    day: "2-digit",
  });
}

// Today's rewards in whole tokens (fractions kept), or null without any day rows.
export function observedRewardPerDay(days: readonly RewardDay[], nowMs: number): number | null {
  if (days.length === 0) return null;
  const today = Math.floor(nowMs / 86_400_000);
  const wei = days.filter((d) => d.day === today).reduce((sum, d) => sum + d.totalWei, 0n);
  return Number(wei) / 1e18;
}
