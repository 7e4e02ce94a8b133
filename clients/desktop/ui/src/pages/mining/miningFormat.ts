// The mining page's own number forms: uptime, rewards with the token's unit, compact token
// numbers, the vesting bar's shares and the session figures.
import { formatTokenDecimal, formatWeiOst } from "../../format/amounts";

export const TOKEN_UNIT = "ZELK";

// h:mm:ss from one hour on (hours unpadded), else mm:ss; a negative input counts as 0.
export function formatUptime(seconds: number): string {
  const whole = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

export function formatMiningReward(wei: unknown): string {
  return `${formatWeiOst(wei ?? 0n, 4)} ${TOKEN_UNIT}`;
}

// 1.50K, 2.50M, else at most four decimals (below 0.0001 its first significant digit), always
// in plain decimals: a tiny rate is never written in exponent form.
export function formatOstNumber(x: number): string {
  if (!Number.isFinite(x)) return "0";
  if (x >= 1_000_000) return `${(x / 1_000_000).toFixed(2)}M`;
  if (x >= 1_000) return `${(x / 1_000).toFixed(2)}K`;
  return formatTokenDecimal(x.toFixed(18));
}

// A live token figure: the number fixed to six places, then cut to four decimals (or, below
// 0.0001, to its first significant digit within the six).
export function formatLiveTokens(x: number): string {
  return formatTokenDecimal((Number.isFinite(x) ? x : 0).toFixed(6));
}

// `part` of `total` as a percentage with at most two decimals, `part` held within 0..total.
export function vestingPercentOf(part: bigint, total: bigint): number {
  if (total <= 0n) return 0;
  const clamped = part < 0n ? 0n : part > total ? total : part;
  return Number((clamped * 10_000n) / total) / 100;
}

// The session's figures: earnings since its start (never negative), uptime in whole seconds
// and the hourly rate once ten seconds have passed.
export function sessionFigures(session: { startedAt: number; rewardBaseline: number } | null, rewardsTotal: number, nowMs: number) {
  if (!session) return { earnings: 0, uptime: 0, rate: 0 };
  const earnings = Math.max(0, rewardsTotal - session.rewardBaseline);
  const uptime = Math.max(0, Math.floor((nowMs - session.startedAt) / 1000));
  const rate = uptime >= 10 && earnings > 0 ? (earnings / uptime) * 3600 : 0;
  return { earnings, uptime, rate };
}

// "accepted ÷ all × 100" with one decimal, or null before any proof.
export function proofRateText(ok: number, bad: number): string | null {
  const all = ok + bad;
  return all > 0 ? `${((ok / all) * 100).toFixed(1)}%` : null;
}
