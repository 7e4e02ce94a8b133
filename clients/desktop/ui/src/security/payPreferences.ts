import { readKey, writeKeyQuietly } from "../state/storage";

export const PAY_AUTH_KEY = "ostrel.desktop.pay.auth.v1";
export const QUICK_PAY_KEY = "ostrel.desktop.pay.window.v1";
export const CLIPBOARD_KEY = "ostrel.desktop.pay.clipboard.v1";
export const CLIPBOARD_LAST_KEY = "ostrel.desktop.pay.clipboard.last.v1";

// Quick-pay windows offered, in minutes; a stored window is honoured up to 60.
export const QUICK_PAY_OPTIONS = [0, 5, 15, 30] as const;
export const QUICK_PAY_MAX_MINUTES = 60;

export function isPayAuthEnabled(): boolean {
  return readKey(PAY_AUTH_KEY) !== "0";
}

export function setPayAuthEnabled(enabled: boolean): void {
  writeKeyQuietly(PAY_AUTH_KEY, enabled ? "1" : "0");
}

export function quickPayMinutes(): number {
  const stored = Number(readKey(QUICK_PAY_KEY) ?? "");
  if (!Number.isFinite(stored) || stored <= 0) return 0;
  return Math.min(QUICK_PAY_MAX_MINUTES, Math.floor(stored));
}

export function setQuickPayMinutes(minutes: number): void {
  const whole = Number.isFinite(minutes) ? Math.max(0, Math.floor(minutes)) : 0;
  writeKeyQuietly(QUICK_PAY_KEY, String(whole));
}

export function isClipboardWatchEnabled(): boolean {
  return readKey(CLIPBOARD_KEY) === "1";
}

export function setClipboardWatchEnabled(enabled: boolean): void {
  writeKeyQuietly(CLIPBOARD_KEY, enabled ? "1" : "0");
}

export function lastClipboardPrompt(): string {
  return readKey(CLIPBOARD_LAST_KEY) ?? "";
}

export function setLastClipboardPrompt(address: string): void {
  writeKeyQuietly(CLIPBOARD_LAST_KEY, address);
}
