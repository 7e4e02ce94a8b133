// What the security flows need of the desktop, as one contract: the PIN checks over the native
// key file and the page's PIN record, the lock at start, the key file's wrap and unwrap, the
// application's lock, the payment preferences and the payment gate's last approval.
// `desktopSecurityServices` is the desktop's implementation over the bridge and the security
// layer.
import type { DesktopBridge } from "../../bridge/bridge";
import { desktopBridge } from "../../bridge/install";
import { isPayAuthEnabled, quickPayMinutes, setClipboardWatchEnabled, setPayAuthEnabled, setQuickPayMinutes } from "../../security/payPreferences";
import { paymentAuth } from "../../security/paymentAuth";
import { setStartupLockEnabled } from "../../security/pinLock";
import {
  checkPin,
  keyfileNeedsWrap,
  keyfileState,
  lockKeys,
  openKeyfile,
  pinFailures,
  pinIsSet,
  pinLockoutMs,
  storePin,
  unwrapKeyfile,
  wrapKeyfile,
  type KeyfileState,
  type PinCheck,
  type WrapResult,
} from "./pinChecks";

export interface SecurityServices {
  keyfileState(): Promise<KeyfileState | null>;
  pinIsSet(): Promise<boolean>;
  pinFailures(): Promise<number>;
  pinLockoutMs(): Promise<number>;
  checkPin(pin: string): Promise<PinCheck>;
  keyfileNeedsWrap(): Promise<boolean>;
  wrapKeyfile(pin: string): Promise<WrapResult>;
  storePin(pin: string): Promise<WrapResult>;
  unwrapKeyfile(): Promise<boolean>;
  // Closes the key file and wipes every unlocked wallet key in the native signer.
  lockKeys(): Promise<void>;
  // After a right PIN at the lock screen; false when the key file refuses to unlock.
  openKeyfile(pin: string): Promise<boolean>;
  // Whether the first-PIN screen stands in for the frame while `pinSet` is false.
  pinSetupWanted(pinSet: boolean): boolean;
  setStartupLockEnabled(on: boolean): void;
  payAuthEnabled(): boolean;
  setPayAuthEnabled(on: boolean): void;
  quickPayMinutes(): number;
  setQuickPayMinutes(minutes: number): void;
  setClipboardWatchEnabled(on: boolean): void;
  // Forgets the payment gate's last approval, so that the next payment asks again.
  forgetApproval(): void;
}

// The first PIN wraps the key file only where the desktop can: on macOS, with the command.
export function pinSetupWanted(bridge: Pick<DesktopBridge, "platform" | "protectKeyfile"> | undefined, pinSet: boolean): boolean {
  return bridge?.platform === "darwin" && typeof bridge.protectKeyfile === "function" && !pinSet;
}

export const desktopSecurityServices: SecurityServices = {
  keyfileState,
  pinIsSet,
  pinFailures,
  pinLockoutMs,
  checkPin,
  keyfileNeedsWrap,
  wrapKeyfile,
  storePin,
  unwrapKeyfile,
  lockKeys,
  openKeyfile,
  pinSetupWanted: (pinSet) => pinSetupWanted(desktopBridge(), pinSet),
  setStartupLockEnabled,
  payAuthEnabled: isPayAuthEnabled,
  setPayAuthEnabled,
  quickPayMinutes,
  setQuickPayMinutes,
  setClipboardWatchEnabled,
  forgetApproval: () => paymentAuth.resetWindow(),
};
