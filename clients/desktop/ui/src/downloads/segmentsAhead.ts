// Segments fetched ahead of the one being used: while one segment is checked, decoded and handed
// on, the next few are already on the wire, so fetching never waits for hashing or writing.
// Segments are still used strictly in index order.

// About this many bytes of segments are fetched ahead, at least one and at most four segments
// (each held while it waits as its data shards, or as its shards and the segment rebuilt from
// them when a data shard was missing).
export const AHEAD_BYTES = 32 * 1_048_576;
export const MAX_SEGMENTS_AHEAD = 4;

export function segmentsAhead(segmentSize: number): number {
  if (!Number.isSafeInteger(segmentSize) || segmentSize <= 0) return 1;
  return Math.max(1, Math.min(MAX_SEGMENTS_AHEAD, Math.floor(AHEAD_BYTES / segmentSize)));
}

export interface AheadFetcher<T> {
  // The fetch of `order[next]`, which must be the index asked for; starts the fetches of the
  // `ahead` indices after it.
  take(index: number): Promise<T>;
  // Aborts every fetch started and not taken; their results are dropped.
  stop(): void;
}

// `drop` hears the result of each fetch that `stop` left untaken, once it came.
export function fetchAhead<T>(order: readonly number[], ahead: number, fetch: (index: number, signal: AbortSignal) => Promise<T>, drop?: (value: T) => void): AheadFetcher<T> {
  const started = new Map<number, { result: Promise<T>; controller: AbortController }>();
  let next = 0;
  let launched = 0;
  const launch = (upTo: number) => {
    for (; launched <= upTo && launched < order.length; launched += 1) {
      const index = order[launched]!;
      const controller = new AbortController();
      const result = fetch(index, controller.signal);
      // A fetch dropped by `stop` must not surface as an unhandled rejection.
      result.catch(() => undefined);
      started.set(index, { result, controller });
    }
  };
  return {
    take(index) {
      if (order[next] !== index) return Promise.reject(new Error(`segment ${index} taken out of order`));
      launch(next + Math.max(0, Math.trunc(ahead)));
      next += 1;
      const entry = started.get(index)!;
      started.delete(index);
      return entry.result;
    },
    stop() {
      for (const entry of started.values()) {
        entry.controller.abort();
        if (drop) entry.result.then(drop, () => undefined);
      }
      started.clear();
      launched = order.length;
    },
  };
}
