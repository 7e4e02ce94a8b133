// The upload form's plain rules: merging picked files, the custom retention in days, and an
// agent key's limit as the form writes it.
import { formatWeiOst } from "../../format/amounts";
import { t, type Locale } from "../../texts/translate";

export const TEXT_LIMIT_BYTES = 128 * 1024;
export const MAX_CUSTOM_DURATION_DAYS = 36 * 365;
const DAY_SECONDS = 86_400;

// Files whose name and size match none already listed are added; with none new the list stays.
export function mergeFiles<F extends { name: string; size: number }>(existing: readonly F[], added: readonly F[]): F[] {
  const keys = new Set(existing.map((f) => `${f.name}:${f.size}`));
  const fresh: F[] = [];
  for (const f of added) {
    const key = `${f.name}:${f.size}`;
    if (keys.has(key)) continue;
    keys.add(key);
    fresh.push(f);
  }
  return fresh.length === 0 ? (existing as F[]) : [...existing, ...fresh];
}

// The picked files that hold nothing (0 bytes): there is nothing to store, and the upload is
// refused until they are removed.
export function emptyFileNames(files: ReadonlyArray<{ name: string; size: number }>): string[] {
  return files.filter((f) => f.size === 0).map((f) => f.name);
}

export function parseCustomDurationDays(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const days = Number(trimmed);
  return Number.isSafeInteger(days) && days >= 1 && days <= MAX_CUSTOM_DURATION_DAYS ? days : null;
}

export const customDurationSeconds = (days: number) => days * DAY_SECONDS;

export function isPresetDuration(seconds: number, presets: ReadonlyArray<{ seconds: number }>): boolean {
  return presets.some((p) => p.seconds === seconds);
}

// −1 is unlimited; any other limit shows what remains of it.
export function agentLimitText(locale: Locale, limit: unknown, remaining: unknown): string {
  const whole = (v: unknown) => (typeof v === "string" && /^-?\d+$/.test(v.trim()) ? BigInt(v.trim()) : 0n);
  if (whole(limit) === -1n) return t(locale, "ak_unlimited");
  return `${formatWeiOst(whole(remaining))} ZELK`;
}
