// The application lock's background work: at start a protected key file that is not unlocked
// locks the interface whatever the page's own settings say (they live in local storage, which
// a page script can change); while a PIN exists, the interface is unlocked and the start-up
// lock is on, 10 minutes without input lock every wallet key and the interface. The answer is
// the lock screen's unlock.
import { useCallback, useEffect } from "react";
import { t } from "../../../texts/translate";
import { useActions, useApp, useAppSelector } from "../../store/context";
import { selectLocale } from "../../store/selectors";
import { createRequestGuard } from "../../../ui/requestGuard";

export const IDLE_LOCK_MS = 600_000;
export const IDLE_EVENTS = ["mousemove", "mousedown", "keydown", "wheel", "touchstart"] as const;

function useKeyfileStartLock() {
  const { store, actions, services } = useApp();
  useEffect(() => {
    const guard = createRequestGuard();
    void guard.run("keyfile_state", () => services.security.keyfileState(), {
      onSuccess: (keyfile) => {
        if (!keyfile?.protected || keyfile.unlocked) return;
        const lock = store.getState().lock;
        actions.patch({ lock: { ...lock, pinConfigured: true, startupLock: true, unlocked: false } });
      },
    });
    return guard.invalidate;
  }, [store, actions, services]);
}

function useIdleLock() {
  const { actions, services } = useApp();
  const armed = useAppSelector((s) => s.lock.pinConfigured && s.lock.startupLock && s.lock.unlocked);
  useEffect(() => {
    if (!armed) return undefined;
    let timer = 0;
    const restart = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(() => {
        void services.security.lockKeys().finally(() => {
          services.forgetSigners?.();
          actions.lock();
        });
      }, IDLE_LOCK_MS);
    };
    restart();
    for (const name of IDLE_EVENTS) window.addEventListener(name, restart, { passive: true, capture: true });
    return () => {
      window.clearTimeout(timer);
      for (const name of IDLE_EVENTS) window.removeEventListener(name, restart, { capture: true });
    };
  }, [armed, actions, services]);
}

export function useLockFlows(): (pin: string) => Promise<void> {
  const { services } = useApp();
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  useKeyfileStartLock();
  useIdleLock();
  return useCallback(
    async (pin: string) => {
      if (!(await services.security.openKeyfile(pin))) throw new Error(t(locale, "err_keyring_locked"));
      actions.unlock();
    },
    [actions, locale, services],
  );
}
