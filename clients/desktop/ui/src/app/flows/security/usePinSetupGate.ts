// Whether the first-PIN screen stands in for the frame: on macOS, where the desktop can wrap
// its key file under a PIN, while no PIN is set. Once it is done the PIN is the lock at start
// and the interface is unlocked.
import { useCallback, useEffect, useState } from "react";
import { useApp, useAppSelector } from "../../store/context";
import { createRequestGuard } from "../../../ui/requestGuard";

export function usePinSetupGate(): { wanted: boolean; done: () => void } {
  const { store, actions, services } = useApp();
  const pinConfigured = useAppSelector((s) => s.lock.pinConfigured);
  const [wanted, setWanted] = useState(false);
  useEffect(() => {
    const guard = createRequestGuard();
    if (pinConfigured) setWanted(false);
    else void guard.run("pin_set", () => services.security.pinIsSet(), { onSuccess: (set) => setWanted(services.security.pinSetupWanted(set)) });
    return guard.invalidate;
  }, [pinConfigured, services]);
  const done = useCallback(() => {
    services.security.setStartupLockEnabled(true);
    actions.patch({ lock: { ...store.getState().lock, pinConfigured: true, startupLock: true, unlocked: true } });
    setWanted(false);
  }, [store, actions, services]);
  return { wanted, done };
}
