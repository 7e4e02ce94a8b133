// A shown number that follows its target with an ease-out over `durationMs` on animation frames;
// it jumps when the user prefers reduced motion. A target that is not finite is ignored.
import { useEffect, useRef, useState } from "react";
import { useReducedMotion } from "./useReducedMotion";

export function useAnimatedNumber(target: number, durationMs = 800): number {
  const reduced = useReducedMotion();
  const [shown, setShown] = useState(() => (Number.isFinite(target) ? target : 0));
  const current = useRef(shown);
  useEffect(() => {
    if (!Number.isFinite(target)) return undefined;
    if (reduced || durationMs <= 0 || typeof requestAnimationFrame !== "function") {
      current.current = target;
      setShown(target);
      return undefined;
    }
    const from = current.current;
    if (from === target) return undefined;
    let frame = 0;
    let start: number | null = null;
    const step = (t: number) => {
      if (start === null) start = t;
      const d = Math.min(1, (t - start) / durationMs);
      const value = from + (target - from) * (1 - (1 - d) ** 3);
      current.current = value;
      setShown(value);
      if (d < 1) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [target, durationMs, reduced]);
  return shown;
}
