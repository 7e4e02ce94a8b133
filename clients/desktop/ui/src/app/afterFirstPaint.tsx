// Holds back what the first frame does not need (the background flows, the hosted dialogs, the
// download bar) until that frame has been painted; once one has, later mounts render their
// children at once.
import { useEffect, useState, type ReactNode } from "react";
import { firstPainted, whenFirstPainted } from "../lib/firstPaint";

export function AfterFirstPaint({ children }: { children: ReactNode }) {
  const [shown, setShown] = useState(firstPainted);
  useEffect(() => (shown ? undefined : whenFirstPainted(() => setShown(true))), [shown]);
  return shown ? children : null;
}
