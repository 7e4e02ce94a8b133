// The PIN lock-out still to run, counted down on the screen each second: `read` gives the one
// running when the screen opens, `start` the one a check reported. While it runs the screen
// says how long is left and takes no PIN.
import { useCallback, useEffect, useState } from "react";
import { createRequestGuard } from "./requestGuard";

const TICK_MS = 250;

export function useLockoutCountdown(read: () => Promise<number>): [remainingMs: number, start: (ms: number) => void] {
  const [until, setUntil] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  const start = useCallback((ms: number) => {
    const at = Date.now();
    setNow(at);
    setUntil(ms > 0 ? at + ms : 0);
  }, []);
  useEffect(() => {
    const guard = createRequestGuard();
    void guard.run("pin_lockout", () => read(), { onSuccess: (ms) => ms > 0 && start(ms), onError: () => {} });
    return guard.invalidate;
  }, [read, start]);
  // One steady tick for the whole lock-out, not one per render: it counts on however the page's
  // rendering is paced.
  useEffect(() => {
    if (until <= 0) return undefined;
    const timer = window.setInterval(() => {
      const at = Date.now();
      setNow(at);
      if (at >= until) window.clearInterval(timer);
    }, TICK_MS);
    return () => window.clearInterval(timer);
  }, [until]);
  return [Math.max(0, until - now), start];
}
