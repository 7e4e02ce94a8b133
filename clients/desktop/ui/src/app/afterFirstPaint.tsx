// Holds back what the first frame does not need (the background flows, the hosted dialogs, the
// download bar) until that frame has been painted; once one has, later mounts render their
// children at once.
//
// `part`, the lazy part the children show, has its chunk loaded first: the children then mount
// whole once it has come. Shown before it came, the part would sit behind its fallback until
// React revealed it, and React holds such a reveal back until 300 ms after the last fallback it
// showed: the background flows (the node's first status read among them) started that much late.
// A chunk that fails to load still shows the children, so that the part's error reaches the
// host's error boundary as before.
import { useEffect, useState, type ReactNode } from "react";
import { firstPainted, whenFirstPainted } from "../lib/firstPaint";
import { createRequestGuard } from "../ui/requestGuard";

export interface HeldPart {
  load: () => Promise<unknown>;
  loaded: () => boolean;
}

export function AfterFirstPaint({ children, part }: { children: ReactNode; part?: HeldPart }) {
  const [shown, setShown] = useState(() => firstPainted() && (!part || part.loaded()));
  useEffect(() => {
    if (shown) return undefined;
    // A chunk that comes after the host has gone shows nothing.
    const guard = createRequestGuard();
    const mine = guard.generation();
    const show = () => {
      if (guard.current(mine)) setShown(true);
    };
    const cancel = whenFirstPainted(() => {
      if (!part) return show();
      part.load().then(show, show);
    });
    return () => {
      guard.invalidate();
      cancel();
    };
  }, [shown, part]);
  return shown ? children : null;
}
