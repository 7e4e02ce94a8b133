// The PIN checks of every screen, over the two places a PIN lives: the native key file, which
// holds the master secret wrapped under the PIN and counts wrong PINs where no page script can
// reset them, and the page's own PIN record. While the key file is protected its answer is the
// one that counts (a wrong PIN there is a failure, its lock-out is the lock-out); without it the
// page's record and counter decide, as for a PIN that guards payments only.
import { desktopBridge } from "../../../bridge/install";
import { loadLockConfig, pinLockoutRemainingMs, savePin, verifyPin } from "../../../security/pinLock";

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

// Stores a new PIN (trimmed) in the page and, when asked, protects the key file with it; a key
// file that cannot be protected is left as it is (the answer says whether it is protected now).
export async function storePin(pin: string, protect: boolean): Promise<boolean> {
  const typed = pin.trim();
  await savePin(typed);
  if (!protect) return false;
  try {
    return (await desktopBridge()?.protectKeyfile(typed)) === true;
  } catch {
    return false;
  }
}

// The lock of the whole application: the key file closes again and every unlocked wallet key
// is wiped in the native signer.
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

export async function unprotectKeyfile(): Promise<void> {
  await desktopBridge()
    ?.unprotectKeyfile()
    .catch(() => null);
}
