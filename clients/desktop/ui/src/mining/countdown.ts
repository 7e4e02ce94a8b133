// The redemption countdown: seconds left until the stake can be redeemed, split into units
// and written as the largest two or three of them. Nothing here goes below zero or reads a
// non-finite number as time.

import type { Locale } from "./texts";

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

const UNITS = ["days", "hours", "minutes", "seconds"] as const;
const UNIT_WORDS: Record<Locale, Record<keyof CountdownParts, string>> = {
  en: { days: "d", hours: "h", minutes: "m", seconds: "s" },
  zh: { days: " 天", hours: " 小时", minutes: " 分", seconds: " 秒" },
};

// The `count` largest units of `parts` from the first of days and hours that is not zero (else
// from the minutes), in the page's language: "2d 5h" in English, "2 天 5 小时" in Chinese.
// With `pad` every unit after the first has two digits.
export function writeUnits(locale: Locale, parts: CountdownParts, count: number, pad: boolean): string {
  const words = UNIT_WORDS[locale] ?? UNIT_WORDS.en;
  const first = parts.days > 0 ? 0 : parts.hours > 0 ? 1 : 2;
  return UNITS.slice(first, first + count)
    .map((unit, i) => `${pad && i > 0 ? two(parts[unit]) : parts[unit]}${words[unit]}`)
    .join(" ");
}

// "1d 01h 01m", "1h 01m 01s" or "1m 01s" (Chinese: "1 天 01 小时 01 分" and so on).
export function formatRedeemCountdown(totalSeconds: number, locale: Locale): string {
  return writeUnits(locale, redeemCountdownParts(totalSeconds), 3, true);
}

// Whole days when the lock is a positive whole number of days, else null.
export function redeemLockDays(seconds: number): number | null {
  if (!Number.isFinite(seconds) || seconds <= 0 || seconds % DAY_SECONDS !== 0) return null;
  return seconds / DAY_SECONDS;
}
