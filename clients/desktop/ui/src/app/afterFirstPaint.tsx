// Holds back a lazy part the first frame does not need (the background flows, the hosted
// dialogs, the download bar) until that frame has been painted; once one has, later mounts
// render it as soon as its chunk is there.
//
// The part's chunk is loaded first and the part then mounts whole. Shown before it came, the
// part would sit behind its fallback until React revealed it, and React holds such a reveal back
// until 300 ms after the last fallback it showed: the background flows (the node's first status
// read among them) started that much late. A chunk that fails to load still shows the part, so
// that its error reaches the host's error boundary as before.
import { useEffect, useState } from "react";
import { firstPainted, whenFirstPainted } from "../lib/firstPaint";
import { createRequestGuard } from "../ui/requestGuard";
import type { LazyPart } from "./lazyPart";

export function AfterFirstPaint({ part }: { part: LazyPart<Record<string, never>> }) {
  const [shown, setShown] = useState(() => firstPainted() && part.loaded());
  useEffect(() => {
    if (shown) return undefined;
    // A chunk that comes after the host has gone shows nothing.
    const guard = createRequestGuard();
    const mine = guard.generation();
    const show = () => {
      if (guard.current(mine)) setShown(true);
    };
    const cancel = whenFirstPainted(() => {
      part.load().then(show, show);
    });
    return () => {
      guard.invalidate();
      cancel();
    };
  }, [shown, part]);
  return shown ? <part.Part /> : null;
}
