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
import { t } from "../../../texts/translate";
import { useApp, useAppSelector } from "../../store/context";
import { selectLocale } from "../../store/selectors";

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
  const security = services.security;
  const lock = useAppSelector((s) => s.lock);
  const locale = useAppSelector(selectLocale);
  // The payment preferences live in local storage: a change re-reads them.
  const [serial, setSerial] = useState(0);
  const setLock = useCallback((patch: Partial<typeof lock>) => actions.patch({ lock: { ...store.getState().lock, ...patch } }), [actions, store]);
  const prefsChanged = useCallback(() => {
    security.forgetApproval();
    setSerial((n) => n + 1);
  }, [security]);
  return useMemo(
    () => ({
      hasPin: lock.pinConfigured,
      startupLocked: lock.startupLock,
      clipboardWatch: lock.clipboardWatch,
      payAuth: serial >= 0 && security.payAuthEnabled(),
      quickPayMinutes: security.quickPayMinutes(),
      startupLockNeedsPin: () => security.keyfileNeedsWrap(),
      async onStartupLock(on: boolean, pin?: string) {
        if (on) {
          if ((await security.keyfileNeedsWrap()) && (pin === undefined || (await security.wrapKeyfile(pin)) !== "wrapped")) {
            throw new Error(t(locale, "security_startup_wrap_failed"));
          }
        } else if (!(await security.unwrapKeyfile())) {
          throw new Error(t(locale, "security_startup_unwrap_failed"));
        }
        security.setStartupLockEnabled(on);
        security.forgetApproval();
        setLock({ startupLock: on });
      },
      onVerifyPin: async (pin: string) => (await security.checkPin(pin)) === "ok",
      async onSetPin(pin: string) {
        if ((await security.storePin(pin)) === "refused") throw new Error(t(locale, "security_pin_change_refused"));
        security.setStartupLockEnabled(true);
        security.forgetApproval();
        setLock({ pinConfigured: true, startupLock: true });
      },
      async onLockNow() {
        await security.lockKeys();
        services.forgetSigners?.();
        actions.lock();
      },
      onClipboardWatch(on: boolean) {
        security.setClipboardWatchEnabled(on);
        setLock({ clipboardWatch: on });
      },
      onPayAuth(on: boolean) {
        security.setPayAuthEnabled(on);
        prefsChanged();
      },
      onQuickPay(minutes: number) {
        security.setQuickPayMinutes(minutes);
        prefsChanged();
      },
      onPrefsChanged: prefsChanged,
      lockoutMs: () => security.pinLockoutMs(),
    }),
    [lock, locale, serial, setLock, prefsChanged, actions, services, security],
  );
}
