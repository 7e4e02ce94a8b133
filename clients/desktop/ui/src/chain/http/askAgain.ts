// Asking again while an answer says to: a call whose failure is a retryable ApiError (a time-out,
// a 502, a 429) is made again a little later, each time as a fresh request from `ask` (a POST
// whose authorisations the other side may have used builds new ones), at most `repeats` more
// times, waiting a jittered delay that doubles up to `maxDelayMs`. An abort, a refusal or any
// other failure is given at once.
import { backoffDelay, isAbortError, sleep, throwIfAborted } from "../../lib/async";
import { ApiError } from "./apiError";

export interface AskAgainOptions {
  repeats: number;
  baseDelayMs: number;
  maxDelayMs: number;
  signal?: AbortSignal | null | undefined;
}

export async function askAgainWhileRetryable<T>(ask: () => Promise<T>, options: AskAgainOptions): Promise<T> {
  for (let repeats = 0; ;) {
    throwIfAborted(options.signal);
    try {
      return await ask();
    } catch (err) {
      if (isAbortError(err) || !(err instanceof ApiError) || !err.retryable || repeats >= options.repeats) throw err;
      repeats += 1;
      await sleep(backoffDelay(options.baseDelayMs, repeats, options.maxDelayMs), options.signal);
    }
  }
}
