// Waiting and cancelling, as every layer reports them: a cancelled operation fails with a plain
// error named "AbortError" (so the platform's own abort errors pass the same test), a wait ends
// early with that error when its signal fires, and repeats wait a jittered, doubling delay.

import { withFault } from "./fault";

export const ABORT_MESSAGE = "operation cancelled";

// The cancellation error; its text says what was cancelled where a caller shows it, and its
// fault lets the interface say so in its own language.
export function abortError(message: string = ABORT_MESSAGE): Error {
  const err = new Error(message);
  err.name = "AbortError";
  return withFault(err, { id: "cancelled" });
}

export function isAbortError(value: unknown): boolean {
  return typeof value === "object" && value !== null && (value as { name?: unknown }).name === "AbortError";
}

export function throwIfAborted(signal?: AbortSignal | null): void {
  if (signal?.aborted) throw abortError();
}

// Waits `ms`, or fails with the cancellation error as soon as the signal is cancelled (also when
// it already was before the call).
export function sleep(ms: number, signal?: AbortSignal | null): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortError());
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError());
    };
    const timer = setTimeout(
      () => {
        signal?.removeEventListener("abort", onAbort);
        resolve();
      },
      Math.max(0, ms),
    );
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

// The wait before repeat `attempt` (1 for the first): `baseMs` doubled per repeat, capped at
// `maxMs`, with ±20 % jitter so that requests which failed together do not come back together.
export function backoffDelay(baseMs: number, attempt: number, maxMs: number, random: () => number = Math.random): number {
  return Math.round(doubled(baseMs, attempt, maxMs) * (0.8 + 0.4 * random()));
}

// `baseMs` doubled for each repeat after the first (`attempt` from 1), capped at `maxMs`.
function doubled(baseMs: number, attempt: number, maxMs: number): number {
  return Math.min(maxMs, baseMs * 2 ** Math.max(0, attempt - 1));
}

// The wait before look number `poll` (from 1) for something a block or two away (a transaction's
// result, an intent the chain is about to list): 50 ms for the first `steadyPolls` looks (ten: half
// a second), then doubling up to `intervalMs`. A fast chain's block is then seen within 50 ms of
// its making, and a slow one is asked no more often than every `intervalMs` once its first second
// or two have gone.
export const FIRST_POLL_MS = 50;
export const STEADY_POLLS = 10;

export function pollDelay(poll: number, intervalMs: number, steadyPolls = STEADY_POLLS): number {
  return doubled(FIRST_POLL_MS, poll - Math.max(1, steadyPolls) + 1, intervalMs);
}
