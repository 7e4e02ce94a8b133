// Whether the first-PIN screen stands in for the frame: on macOS, where the desktop can wrap
// its key file under a PIN, while no PIN is set. Once it is done the PIN is the lock at start
// and the interface is unlocked.
import { useCallback, useEffect, useState } from "react";
import type { DesktopBridge } from "../../../bridge/bridge";
import { desktopBridge } from "../../../bridge/install";
import { setStartupLockEnabled } from "../../../security/pinLock";
import { useApp, useAppSelector } from "../../store/context";
import { pinIsSet } from "./pinChecks";
import { createRequestGuard } from "../../../ui/requestGuard";

export function pinSetupWanted(bridge: Pick<DesktopBridge, "platform" | "protectKeyfile"> | undefined, pinSet: boolean): boolean {
  return bridge?.platform === "darwin" && typeof bridge.protectKeyfile === "function" && !pinSet;
}

export function usePinSetupGate(): { wanted: boolean; done: () => void } {
  const { store, actions } = useApp();
  const pinConfigured = useAppSelector((s) => s.lock.pinConfigured);
  const [wanted, setWanted] = useState(false);
  useEffect(() => {
    const guard = createRequestGuard();
    if (pinConfigured) setWanted(false);
    else void guard.run("pin_set", () => pinIsSet(), { onSuccess: (set) => setWanted(pinSetupWanted(desktopBridge(), set)) });
    return guard.invalidate;
  }, [pinConfigured]);
  const done = useCallback(() => {
    setStartupLockEnabled(true);
    actions.patch({ lock: { ...store.getState().lock, pinConfigured: true, startupLock: true, unlocked: true } });
    setWanted(false);
  }, [store, actions]);
  return { wanted, done };
}
