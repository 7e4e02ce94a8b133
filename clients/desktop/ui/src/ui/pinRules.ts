// The rules every PIN screen shares: a new PIN has at least 4 characters once trimmed and its
// confirmation matches; the lock-out line names the whole seconds left, rounded up; a wrong PIN
// says how many more wrong ones lock PIN entry, and for how long.
import { lockoutAfterFailure, MAX_ATTEMPTS_BEFORE_DELAY } from "../security/pinLock";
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

// A wrong PIN after `failures` wrong ones in a row (this one included): how many more wrong ones
// lock PIN entry (the free ones left, then one at a time once a lock-out has run) and how long
// that lock-out lasts.
export function wrongPinText(locale: Locale, failures: number): string {
  const left = Math.max(1, MAX_ATTEMPTS_BEFORE_DELAY + 1 - failures);
  const seconds = lockoutSeconds(lockoutAfterFailure(failures + left));
  return left === 1 ? tf(locale, "lock_wrong_last", { seconds }) : tf(locale, "lock_wrong_left", { left, seconds });
}

// What a failed check shows: the lock-out line while one runs, else what a wrong PIN leads to
// (with the failure count) or "lock_wrong".
export function failedPinText(locale: Locale, remainingMs: number, failures?: number): string {
  if (remainingMs > 0) return lockoutText(locale, remainingMs);
  return failures !== undefined && failures > 0 ? wrongPinText(locale, failures) : t(locale, "lock_wrong");
}
