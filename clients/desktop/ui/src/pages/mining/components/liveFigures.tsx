// Numbers that move: the clock of the page, an animated number and the animated proof count.
import { useEffect, useState } from "react";
import { miningTextf, type Locale } from "../../../mining/texts";
import { useAnimatedNumber } from "../../../ui/useAnimatedNumber";

export function useNow(intervalMs = 1000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
  return now;
}

export function LiveNumber({ value, durationMs = 800, format }: { value: number; durationMs?: number; format: (n: number) => string }) {
  return <>{format(useAnimatedNumber(value, durationMs))}</>;
}

export function LiveProof({ locale, value }: { locale: Locale; value: number }) {
  const shown = useAnimatedNumber(value, 600);
  return <>{miningTextf(locale, "min_session_proofs", { n: Math.round(shown) })}</>;
}
