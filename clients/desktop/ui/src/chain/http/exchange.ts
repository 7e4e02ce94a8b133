// One HTTP exchange, the step every request of the interface takes: the request goes out through
// the page's fetch (or the one a test gives), one time-out runs over the whole exchange (sending,
// and reading the answer), the caller's signal cancels it, and both are detached when it ends.
// What an answer means (status, body, errors as the caller reports them) is the caller's `read`
// and `fail`.

export type FetchLike = (url: string, init: RequestInit) => Promise<Response>;

// The page's own fetch, looked up at each call so that a fetch installed later (the desktop
// bridge's EVM fall-back, a test's stub) is the one used.
export const pageFetch: FetchLike = (url, init) => globalThis.fetch(url, init);

export interface ExchangeOptions {
  // None: no time-out of its own.
  timeoutMs?: number | undefined;
  signal?: AbortSignal | null | undefined;
  fetchImpl?: FetchLike | undefined;
}

// How an exchange ended early: by its own time-out, as against the caller's signal or a failure.
export interface Attempt {
  timedOut: () => boolean;
}

// A private cancel handle for one exchange: fires on the time-out (with a "TimeoutError", as the
// platform's own time-out signal does) or on the caller's signal, and is always detached from the
// caller's signal when the exchange ends.
export interface AttemptGuard extends Attempt {
  signal: AbortSignal;
  release: () => void;
}

export function guardAttempt(timeoutMs: number | undefined, callerSignal?: AbortSignal | null): AttemptGuard {
  const controller = new AbortController();
  let fired = false;
  const timer =
    timeoutMs === undefined
      ? undefined
      : setTimeout(
          () => {
            fired = true;
            controller.abort(new DOMException("signal timed out", "TimeoutError"));
          },
          Math.max(1, timeoutMs),
        );
  const onAbort = () => controller.abort(callerSignal?.reason);
  if (callerSignal?.aborted) controller.abort(callerSignal.reason);
  else callerSignal?.addEventListener("abort", onAbort, { once: true });
  return {
    signal: controller.signal,
    timedOut: () => fired,
    release: () => {
      if (timer !== undefined) clearTimeout(timer);
      callerSignal?.removeEventListener("abort", onAbort);
    },
  };
}

// Sends `init` to `url` and hands the answer to `read` under the one guard; a failure of either
// goes through `fail` (thrown as it is without one).
export async function exchange<T>(url: string, init: RequestInit, options: ExchangeOptions, read: (response: Response) => Promise<T>, fail?: (err: unknown, attempt: Attempt) => unknown): Promise<T> {
  const guard = guardAttempt(options.timeoutMs, options.signal);
  try {
    const response = await (options.fetchImpl ?? pageFetch)(url, { ...init, signal: guard.signal });
    return await read(response);
  } catch (err) {
    throw fail ? fail(err, guard) : err;
  } finally {
    guard.release();
  }
}
