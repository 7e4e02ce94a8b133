// Cancellation as the chain client reports it: a plain error named "AbortError", so the
// platform's own abort errors are recognised by the same test.

export const ABORT_MESSAGE = "操作已取消";

export function abortError(message?: string): Error {
  const err = new Error(message ?? ABORT_MESSAGE);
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
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, Math.max(0, ms));
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}
