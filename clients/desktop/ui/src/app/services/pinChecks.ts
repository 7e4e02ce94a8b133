// The PIN checks of every screen, over the two places a PIN lives: the native key file, which
// holds the master secret wrapped under the PIN and counts wrong PINs where no page script can
// reset them, and the page's own PIN record. While the key file is protected its answer is the
// one that counts (a wrong PIN there is a failure, its lock-out is the lock-out); without it the
// page's record and counter decide, as for a PIN that guards payments only.
import { desktopBridge } from "../../bridge/install";
import { loadAttempts, loadLockConfig, pinLockoutRemainingMs, restoreLockConfig, savePin, verifyPin } from "../../security/pinLock";

export type PinCheck = "ok" | "wrong" | "lockout" | "none";

export interface KeyfileState {
  protected: boolean;
  unlocked: boolean;
  failures: number;
  lockoutMs: number;
}

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
}

// The native key file's state, or null outside the desktop or when it cannot be read.
export async function keyfileState(): Promise<KeyfileState | null> {
  const bridge = desktopBridge();
  if (!bridge) return null;
  try {
    const answer = (await bridge.keyfileStatus()) as Partial<Record<keyof KeyfileState, unknown>> | null;
    if (!answer || typeof answer !== "object") return null;
    return { protected: answer.protected === true, unlocked: answer.unlocked !== false, failures: count(answer.failures), lockoutMs: count(answer.lockoutMs) };
  } catch {
    return null;
  }
}

// Whether a PIN is set: a PIN record in the page, or a key file the PIN protects.
export async function pinIsSet(): Promise<boolean> {
  if (loadLockConfig() !== null) return true;
  return (await keyfileState())?.protected === true;
}

// The wrong PINs in a row so far: the key file's count while it is protected, else the page's.
export async function pinFailures(): Promise<number> {
  const keyfile = await keyfileState();
  if (keyfile?.protected) return keyfile.failures;
  return loadAttempts().failures;
}

// The lock-out still to run, in milliseconds.
export async function pinLockoutMs(): Promise<number> {
  const keyfile = await keyfileState();
  if (keyfile?.protected) return keyfile.lockoutMs;
  return pinLockoutRemainingMs();
}

// Checks a PIN (trimmed). "ok" also unlocks a protected key file; "none" when no PIN is set.
export async function checkPin(pin: string): Promise<PinCheck> {
  const typed = pin.trim();
  const keyfile = await keyfileState();
  if (keyfile?.protected) {
    if (keyfile.lockoutMs > 0) return "lockout";
    const bridge = desktopBridge();
    if (bridge && (await bridge.unlockKeyfile(typed)) === true) return "ok";
    return (await pinLockoutMs()) > 0 ? "lockout" : "wrong";
  }
  if (loadLockConfig() === null) return "none";
  if (pinLockoutRemainingMs() > 0) return "lockout";
  if (await verifyPin(typed)) return "ok";
  return pinLockoutRemainingMs() > 0 ? "lockout" : "wrong";
}

// What wrapping the key file's secret under a PIN gave: "wrapped" when it is now; "absent"
// outside the desktop, where there is no key file; "refused" when the key file said no (it is
// locked, or the keyring could not take the wrapped secret).
export type WrapResult = "wrapped" | "absent" | "refused";

// Whether the key file's secret still has to be wrapped for the lock at start to hold: inside
// the desktop, unless the key file says it is wrapped already (a key file whose state cannot be
// read counts as not wrapped).
export async function keyfileNeedsWrap(): Promise<boolean> {
  if (!desktopBridge()) return false;
  return (await keyfileState())?.protected !== true;
}

// Wraps the key file's secret under `pin` (trimmed): after the next start nothing can be opened
// or signed until the lock screen gets that PIN.
export async function wrapKeyfile(pin: string): Promise<WrapResult> {
  const bridge = desktopBridge();
  if (!bridge) return "absent";
  try {
    return (await bridge.protectKeyfile(pin.trim())) === true ? "wrapped" : "refused";
  } catch {
    return "refused";
  }
}

// Stores a new PIN (trimmed) in the page and wraps the key file's secret under it. When the key
// file refuses, the page's previous PIN record is put back: the page and the key file never
// answer to two different PINs.
export async function storePin(pin: string): Promise<WrapResult> {
  const typed = pin.trim();
  const before = loadLockConfig();
  await savePin(typed);
  const wrapped = await wrapKeyfile(typed);
  if (wrapped === "refused") restoreLockConfig(before);
  return wrapped;
}

// Puts the key file's plain secret back. False when the key file refused (it is locked, or the
// keyring could not take the secret); true when it holds it in the clear now, or outside the
// desktop.
export async function unwrapKeyfile(): Promise<boolean> {
  const bridge = desktopBridge();
  if (!bridge) return true;
  try {
    return (await bridge.unprotectKeyfile()) === true;
  } catch {
    return false;
  }
}

// The lock of the whole application: the key file closes again and every unlocked wallet key
// is wiped in the native signer. The page then forgets their signers (the services'
// forgetSigners), so the next unlock opens them all again.
export async function lockKeys(): Promise<void> {
  const bridge = desktopBridge();
  if (!bridge) return;
  await bridge.lockKeyfile().catch(() => null);
  await bridge.lockAllWallets().catch(() => null);
}

// After a right PIN at the lock screen: a key file that is not protected yet is protected
// with it. False when the key file refuses to unlock.
export async function openKeyfile(pin: string): Promise<boolean> {
  const bridge = desktopBridge();
  if (!bridge) return true;
  const typed = pin.trim();
  if ((await bridge.unlockKeyfile(typed)) === false) return false;
  const keyfile = await keyfileState();
  if (keyfile && !keyfile.protected) await bridge.protectKeyfile(typed).catch(() => false);
  return true;
}
