// Waiting and cancelling, as every layer reports them: a cancelled operation fails with a plain
// error named "AbortError" (so the platform's own abort errors pass the same test), a wait ends
// early with that error when its signal fires, and repeats wait a jittered, doubling delay.

export const ABORT_MESSAGE = "操作已取消";

// The cancellation error; its text says what was cancelled where a caller shows it.
export function abortError(message: string = ABORT_MESSAGE): Error {
  const err = new Error(message);
  err.name = "AbortError";
  return err;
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
  const raw = Math.min(maxMs, baseMs * 2 ** Math.max(0, attempt - 1));
  return Math.round(raw * (0.8 + 0.4 * random()));
}
