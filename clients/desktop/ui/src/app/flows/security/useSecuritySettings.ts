// What the settings page's security tab reads and changes: the PIN (in the page and in the
// native key file), the lock at start, payment authorisation and its quick-pay window, and the
// clipboard watch. Every change of a payment preference forgets the last approval.
import { useCallback, useMemo, useState } from "react";
import { isPayAuthEnabled, quickPayMinutes, setClipboardWatchEnabled, setPayAuthEnabled, setQuickPayMinutes } from "../../../security/payPreferences";
import { paymentAuth } from "../../../security/paymentAuth";
import { setStartupLockEnabled } from "../../../security/pinLock";
import { useApp, useAppSelector } from "../../store/context";
import { checkPin, lockKeys, pinLockoutMs, storePin, unprotectKeyfile } from "./pinChecks";

export interface SecuritySettings {
  hasPin: boolean;
  startupLocked: boolean;
  clipboardWatch: boolean;
  payAuth: boolean;
  quickPayMinutes: number;
  onStartupLock(on: boolean): Promise<void>;
  onVerifyPin(pin: string): Promise<boolean>;
  onSetPin(pin: string): Promise<void>;
  onLockNow(): Promise<void>;
  onClipboardWatch(on: boolean): void;
  onPayAuth(on: boolean): void;
  onQuickPay(minutes: number): void;
  onPrefsChanged(): void;
  lockoutMs(): Promise<number>;
}

export function useSecuritySettings(): SecuritySettings {
  const { store, actions } = useApp();
  const lock = useAppSelector((s) => s.lock);
  // The payment preferences live in local storage: a change re-reads them.
  const [serial, setSerial] = useState(0);
  const setLock = useCallback((patch: Partial<typeof lock>) => actions.patch({ lock: { ...store.getState().lock, ...patch } }), [actions, store]);
  const prefsChanged = useCallback(() => {
    paymentAuth.resetWindow();
    setSerial((n) => n + 1);
  }, []);
  return useMemo(
    () => ({
      hasPin: lock.pinConfigured,
      startupLocked: lock.startupLock,
      clipboardWatch: lock.clipboardWatch,
      payAuth: serial >= 0 && isPayAuthEnabled(),
      quickPayMinutes: quickPayMinutes(),
      async onStartupLock(on: boolean) {
        setStartupLockEnabled(on);
        paymentAuth.resetWindow();
        setLock({ startupLock: on });
        if (!on) await unprotectKeyfile();
      },
      onVerifyPin: async (pin: string) => (await checkPin(pin)) === "ok",
      async onSetPin(pin: string) {
        await storePin(pin, true);
        setStartupLockEnabled(true);
        paymentAuth.resetWindow();
        setLock({ pinConfigured: true, startupLock: true });
      },
      async onLockNow() {
        await lockKeys();
        actions.lock();
      },
      onClipboardWatch(on: boolean) {
        setClipboardWatchEnabled(on);
        setLock({ clipboardWatch: on });
      },
      onPayAuth(on: boolean) {
        setPayAuthEnabled(on);
        prefsChanged();
      },
      onQuickPay(minutes: number) {
        setQuickPayMinutes(minutes);
        prefsChanged();
      },
      onPrefsChanged: prefsChanged,
      lockoutMs: pinLockoutMs,
    }),
    [lock, serial, setLock, prefsChanged, actions],
  );
}
