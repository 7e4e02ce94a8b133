import { useEffect } from "react";

export const NOTICE_DISMISS_MS = 5_000;

// Clears a shown notice `delay` ms after it appeared. A new notice (or a new clear
// function or delay) cancels the pending timer first, so each notice gets its full
// time.
export function useNoticeAutoDismiss(notice: string | null | undefined, clear: () => void, delay = NOTICE_DISMISS_MS): void {
  useEffect(() => {
    if (!notice) return undefined;
    const timer = setTimeout(clear, delay);
    return () => clearTimeout(timer);
  }, [notice, clear, delay]);
}
