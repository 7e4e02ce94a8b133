// What the settings page's security tab reads and changes: the PIN (in the page and in the
// native key file), the lock at start, payment authorisation and its quick-pay window, and the
// clipboard watch. Every change of a payment preference forgets the last approval.
//
// The lock at start is the native key file's: while it is on the master secret is wrapped under
// the PIN, and while it is off it is not. Turning it on wraps the secret (which needs the PIN
// typed, unless it is wrapped already), turning it off unwraps it, and a PIN set here wraps it
// under the new PIN. Where the key file refuses, nothing changes in the page either and the
// change fails with a text that says so.
import { useCallback, useMemo, useState } from "react";
import { isPayAuthEnabled, quickPayMinutes, setClipboardWatchEnabled, setPayAuthEnabled, setQuickPayMinutes } from "../../../security/payPreferences";
import { paymentAuth } from "../../../security/paymentAuth";
import { setStartupLockEnabled } from "../../../security/pinLock";
import { t } from "../../../texts/translate";
import { useApp, useAppSelector } from "../../store/context";
import { selectLocale } from "../../store/selectors";
import { checkPin, keyfileNeedsWrap, lockKeys, pinLockoutMs, storePin, unwrapKeyfile, wrapKeyfile } from "./pinChecks";

export interface SecuritySettings {
  hasPin: boolean;
  startupLocked: boolean;
  clipboardWatch: boolean;
  payAuth: boolean;
  quickPayMinutes: number;
  // Whether turning the lock at start on needs the PIN typed: the key file is not wrapped yet.
  startupLockNeedsPin(): Promise<boolean>;
  // Fails, changing nothing, when the key file refuses to wrap (on, under `pin`) or unwrap (off).
  onStartupLock(on: boolean, pin?: string): Promise<void>;
  onVerifyPin(pin: string): Promise<boolean>;
  // Fails, keeping the PIN in force before it, when the key file refuses the new one.
  onSetPin(pin: string): Promise<void>;
  onLockNow(): Promise<void>;
  onClipboardWatch(on: boolean): void;
  onPayAuth(on: boolean): void;
  onQuickPay(minutes: number): void;
  onPrefsChanged(): void;
  lockoutMs(): Promise<number>;
}

export function useSecuritySettings(): SecuritySettings {
  const { store, actions, services } = useApp();
  const lock = useAppSelector((s) => s.lock);
  const locale = useAppSelector(selectLocale);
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
      startupLockNeedsPin: keyfileNeedsWrap,
      async onStartupLock(on: boolean, pin?: string) {
        if (on) {
          if ((await keyfileNeedsWrap()) && (pin === undefined || (await wrapKeyfile(pin)) !== "wrapped")) {
            throw new Error(t(locale, "security_startup_wrap_failed"));
          }
        } else if (!(await unwrapKeyfile())) {
          throw new Error(t(locale, "security_startup_unwrap_failed"));
        }
        setStartupLockEnabled(on);
        paymentAuth.resetWindow();
        setLock({ startupLock: on });
      },
      onVerifyPin: async (pin: string) => (await checkPin(pin)) === "ok",
      async onSetPin(pin: string) {
        if ((await storePin(pin)) === "refused") throw new Error(t(locale, "security_pin_change_refused"));
        setStartupLockEnabled(true);
        paymentAuth.resetWindow();
        setLock({ pinConfigured: true, startupLock: true });
      },
      async onLockNow() {
        await lockKeys();
        services.forgetSigners?.();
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
    [lock, locale, serial, setLock, prefsChanged, actions, services],
  );
}
