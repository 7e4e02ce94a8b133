import type { Unsubscribe } from "./events";

export interface DeepLinkSources {
  // Receives links one delivery at a time.
  onUrl: (links: string[]) => void;
  // Subscribes to single links; returns its unsubscribe function.
  onEvent: (handler: (link: string) => void) => Unsubscribe;
  // Subscribes to lists of links; resolves to its unsubscribe function.
  openUrl: (handler: (links: string[]) => void) => Promise<Unsubscribe>;
  // The links that started the application, or null.
  getCurrent: () => Promise<string[] | null>;
}

// A link delivered again within this many milliseconds of its first delivery is dropped.
export const DEEP_LINK_DEDUP_MS = 2000;

// Joins the three routes a deep link can arrive by into one stream in which each link reaches
// `onUrl` once within 2 s, whichever routes carried it.
export function subscribeDeepLinks(sources: DeepLinkSources, now: () => number = Date.now): Unsubscribe {
  const seen = new Map<string, number>();
  let stopped = false;
  let endList: Unsubscribe | null = null;

  const deliver = (links: readonly unknown[]) => {
    if (stopped) return;
    const at = now();
    for (const [link, time] of seen) {
      if (at - time >= DEEP_LINK_DEDUP_MS) seen.delete(link);
    }
    for (const link of links) {
      if (typeof link !== "string" || seen.has(link)) continue;
      seen.set(link, at);
      sources.onUrl([link]);
    }
  };

  let endSingle: Unsubscribe = () => {};
  try {
    endSingle = sources.onEvent((link) => deliver([link]));
  } catch {
    // A source that cannot subscribe delivers nothing.
  }
  Promise.resolve()
    .then(() => sources.openUrl((links) => deliver(Array.isArray(links) ? links : [])))
    .then(
      (end) => {
        if (stopped) end();
        else endList = end;
      },
      () => {},
    );
  Promise.resolve()
    .then(() => sources.getCurrent())
    .then(
      (links) => deliver(Array.isArray(links) ? links : []),
      () => {},
    );

  return () => {
    if (stopped) return;
    stopped = true;
    seen.clear();
    endSingle();
    if (endList) endList();
  };
}
