// The rules every PIN screen shares: a new PIN has at least 4 characters once trimmed and its
// confirmation matches; the lock-out line names the whole seconds left, rounded up.
import { tf, t } from "../texts/translate";
import type { Locale } from "../texts/translations";

export const MIN_PIN_LENGTH = 4;

export type NewPinError = "lock_err_short" | "lock_err_mismatch";

// The text key of what is wrong with a new PIN and its confirmation, or null; both trimmed.
export function newPinError(pin: string, confirm: string): NewPinError | null {
  const trimmed = pin.trim();
  if (trimmed.length < MIN_PIN_LENGTH) return "lock_err_short";
  if (trimmed !== confirm.trim()) return "lock_err_mismatch";
  return null;
}

export function lockoutSeconds(remainingMs: number): number {
  return Math.max(0, Math.ceil(remainingMs / 1000));
}

export function lockoutText(locale: Locale, remainingMs: number): string {
  return tf(locale, "lock_cooldown", { seconds: lockoutSeconds(remainingMs) });
}

// What a failed check shows: the lock-out line while one runs, else "lock_wrong".
export function failedPinText(locale: Locale, remainingMs: number): string {
  return remainingMs > 0 ? lockoutText(locale, remainingMs) : t(locale, "lock_wrong");
}
