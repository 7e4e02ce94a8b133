// A small pool of workers over a list: the shards of one segment are sent a few at a time.
import { abortError, isAbortError } from "../lib/async";

export const MAX_CONCURRENT_SHARD_UPLOADS = 4;
const MAX_WORKERS = 8;

export type Settled<T> = { status: "fulfilled"; value: T } | { status: "rejected"; reason: unknown };

// The worker count: 4 when absent or not a finite number, else its integer part within 1..8.
export function clampConcurrency(value?: unknown): number {
  const n = value === undefined || value === null ? MAX_CONCURRENT_SHARD_UPLOADS : Number(value);
  if (!Number.isFinite(n)) return MAX_CONCURRENT_SHARD_UPLOADS;
  return Math.min(MAX_WORKERS, Math.max(1, Math.trunc(n)));
}

// Runs `task` over the items with at most `limit` in flight and gives each item's outcome in
// item order; an item that never started has no entry. An abort (or any failure once the signal
// is aborted) stops every worker before its next item and is thrown.
export async function runWithConcurrency<I, T>(items: readonly I[], limit: number, task: (item: I, index: number) => Promise<T>, signal?: AbortSignal | null): Promise<Array<Settled<T> | undefined>> {
  const results: Array<Settled<T> | undefined> = new Array<Settled<T> | undefined>(items.length).fill(undefined);
  const workers = Math.max(1, Math.min(limit, items.length || 1));
  let next = 0;
  let stop: { error: unknown } | undefined;
  const worker = async () => {
    for (;;) {
      if (stop || next >= items.length) return;
      if (signal?.aborted) {
        stop = { error: abortError() };
        return;
      }
      const index = next++;
      try {
        results[index] = { status: "fulfilled", value: await task(items[index] as I, index) };
      } catch (reason) {
        results[index] = { status: "rejected", reason };
        if (isAbortError(reason) || signal?.aborted) {
          stop ??= { error: reason };
          return;
        }
      }
    }
  };
  await Promise.all(Array.from({ length: workers }, worker));
  if (stop) throw stop.error;
  return results;
}

// Slots shared by several runs (the shards of consecutive segments): at most `limit` are held at
// once, and waiters get them in the order they asked.
export class SlotGate {
  private held = 0;
  private readonly waiting: Array<() => void> = [];

  constructor(private readonly limit: number) {}

  take(): Promise<void> {
    if (this.held < Math.max(1, this.limit)) {
      this.held += 1;
      return Promise.resolve();
    }
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  give(): void {
    const next = this.waiting.shift();
    if (next) next();
    else this.held -= 1;
  }
}
