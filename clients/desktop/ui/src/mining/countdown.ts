// The redemption countdown: seconds left until the stake can be redeemed, split into units
// and written as the largest two or three of them. Nothing here goes below zero or reads a
// non-finite number as time.

export const DAY_SECONDS = 86_400;

export function redeemRemainingSeconds(redeemAt: number, now: number): number {
  if (!Number.isFinite(redeemAt) || !Number.isFinite(now) || redeemAt <= 0) return 0;
  return Math.max(0, Math.ceil(redeemAt - now));
}

export interface CountdownParts {
  days: number;
  hours: number;
  minutes: number;
  seconds: number;
}

export function redeemCountdownParts(totalSeconds: number): CountdownParts {
  const whole = Number.isFinite(totalSeconds) && totalSeconds > 0 ? Math.floor(totalSeconds) : 0;
  return {
    days: Math.floor(whole / DAY_SECONDS),
    hours: Math.floor((whole % DAY_SECONDS) / 3600),
    minutes: Math.floor((whole % 3600) / 60),
    seconds: whole % 60,
  };
}

const two = (n: number) => String(n).padStart(2, "0");

// "1d 01h 01m", "1h 01m 01s" or "1m 01s".
export function formatRedeemCountdown(totalSeconds: number): string {
  const { days, hours, minutes, seconds } = redeemCountdownParts(totalSeconds);
  if (days > 0) return `${days}d ${two(hours)}h ${two(minutes)}m`;
  if (hours > 0) return `${hours}h ${two(minutes)}m ${two(seconds)}s`;
  return `${minutes}m ${two(seconds)}s`;
}

// Whole days when the lock is a positive whole number of days, else null.
export function redeemLockDays(seconds: number): number | null {
  if (!Number.isFinite(seconds) || seconds <= 0 || seconds % DAY_SECONDS !== 0) return null;
  return seconds / DAY_SECONDS;
}
