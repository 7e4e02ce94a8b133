import { readJson, readKey, writeKey, writeKeyQuietly } from "../state/storage";
import { derivePinHash, fromBase64, hashesEqual, toBase64 } from "./pinHash";

export const LOCK_KEY = "ostrel.desktop.lock.v1";
export const STARTUP_KEY = "ostrel.desktop.lock.startup.v1";
export const ATTEMPTS_KEY = "ostrel.desktop.lock.attempts.v1";

export const ITERATIONS = 210000;
export const MAX_ATTEMPTS_BEFORE_DELAY = 5;
export const BASE_DELAY_MS = 30000;
// A record asking for more rounds than this is damaged: checking it would stall the page.
export const MAX_ITERATIONS = 10_000_000;

export interface LockConfig {
  salt: string;
  hash: string;
  iterations: number;
}

export interface AttemptRecord {
  failures: number;
  lockedUntil: number;
}

export class PinError extends Error {
  constructor(
    readonly code: "pin_not_configured" | "pin_wrong",
    message: string,
  ) {
    super(message);
    this.name = "PinError";
  }
}

// The stored PIN record, or null when no PIN is set or the record is damaged (no text salt or
// hash, or a round count that is not a whole number from 1 to MAX_ITERATIONS).
export function loadLockConfig(): LockConfig | null {
  const stored = readJson(LOCK_KEY) as Partial<LockConfig> | undefined;
  if (!stored || typeof stored !== "object") return null;
  const { salt, hash, iterations } = stored;
  if (typeof salt !== "string" || typeof hash !== "string") return null;
  if (typeof iterations !== "number" || !Number.isInteger(iterations)) return null;
  if (iterations <= 0 || iterations > MAX_ITERATIONS) return null;
  return { salt, hash, iterations };
}

// Puts a PIN record read earlier back in place (null: no PIN), as when a change must be undone.
export function restoreLockConfig(config: LockConfig | null): void {
  if (config === null) window.localStorage.removeItem(LOCK_KEY);
  else writeKey(LOCK_KEY, JSON.stringify(config));
}

export async function savePin(pin: string): Promise<void> {
  const salt = crypto.getRandomValues(new Uint8Array(16));
  const hash = await derivePinHash(pin, salt, ITERATIONS);
  writeKey(LOCK_KEY, JSON.stringify({ salt: toBase64(salt), hash, iterations: ITERATIONS }));
}

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function loadAttempts(): AttemptRecord {
  const stored = readJson(ATTEMPTS_KEY) as Partial<AttemptRecord> | undefined;
  return { failures: count(stored?.failures), lockedUntil: count(stored?.lockedUntil) };
}

export function saveAttempts(record: AttemptRecord): void {
  writeKeyQuietly(ATTEMPTS_KEY, JSON.stringify(record));
}

// The lock-out after the n-th failure in a row: none up to the fifth, then 30 s for the sixth,
// doubling with each further one.
export function lockoutAfterFailure(failures: number): number {
  return failures > MAX_ATTEMPTS_BEFORE_DELAY ? BASE_DELAY_MS * 2 ** (failures - MAX_ATTEMPTS_BEFORE_DELAY - 1) : 0;
}

export function pinLockoutRemainingMs(now: number = Date.now()): number {
  return Math.max(0, loadAttempts().lockedUntil - now);
}

// Checks run one after another, so two checks started together cannot both read the same
// failure count and together cost the attacker only one failure.
let checks: Promise<unknown> = Promise.resolve();

// True for the right PIN, or when no PIN is set. During a lock-out every check is false and is
// neither hashed nor counted; a wrong PIN counts a failure, the right one clears the count.
export function verifyPin(pin: string): Promise<boolean> {
  const check = checks.then(() => checkPin(pin));
  checks = check.catch(() => {});
  return check;
}

async function checkPin(pin: string): Promise<boolean> {
  const config = loadLockConfig();
  if (config === null) return true;
  const attempts = loadAttempts();
  if (attempts.lockedUntil > Date.now()) return false;
  let salt: Uint8Array;
  try {
    salt = fromBase64(config.salt);
  } catch {
    salt = new Uint8Array();
  }
  const hash = await derivePinHash(pin, salt, config.iterations);
  if (hashesEqual(hash, config.hash)) {
    saveAttempts({ failures: 0, lockedUntil: 0 });
    return true;
  }
  const failures = attempts.failures + 1;
  const delay = lockoutAfterFailure(failures);
  saveAttempts({ failures, lockedUntil: delay > 0 ? Date.now() + delay : 0 });
  return false;
}

export async function requirePin<T>(pin: string, action: () => T | Promise<T>): Promise<T> {
  if (loadLockConfig() === null) throw new PinError("pin_not_configured", "no PIN is configured");
  if (!(await verifyPin(pin.trim()))) throw new PinError("pin_wrong", "PIN verification failed");
  return action();
}

export function isStartupLockEnabled(): boolean {
  if (loadLockConfig() === null) return false;
  const flag = readKey(STARTUP_KEY);
  return flag === null || flag !== "0";
}

export function setStartupLockEnabled(enabled: boolean): void {
  writeKeyQuietly(STARTUP_KEY, enabled ? "1" : "0");
}
