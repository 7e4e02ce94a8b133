// The one request function of the gateway client: one URL, a time-out over the whole exchange,
// a bounded answer, jittered repeats of idempotent calls, and every failure as an ApiError.
import { abortError, throwIfAborted } from "../../lib/async";
import { askAgainWhileRetryable } from "./askAgain";
import { ApiError, httpError, invalidJsonError, networkError, timeoutError, tooLargeError } from "./apiError";
import { BodyTooLarge, declaredLength, readTextBounded } from "./boundedBody";
import { type Attempt, type FetchLike, exchange } from "./exchange";

export const API_TIMEOUTS = { default: 30_000, upload: 300_000, broadcast: 90_000 } as const;
export const RETRY_BASE_DELAY_MS = 250;
export const RETRY_MAX_DELAY_MS = 4_000;
export const MAX_JSON_RESPONSE_BYTES = 8_388_608;
export const MAX_BINARY_RESPONSE_BYTES = 67_108_864;

export interface ApiRequestOptions {
  timeoutMs?: number;
  retries?: number;
  retryBaseDelayMs?: number;
  signal?: AbortSignal | null;
  idempotent?: boolean;
  method?: string;
  headers?: Record<string, string>;
  body?: string | Uint8Array<ArrayBuffer>;
  // The HTTP facility; the page's own fetch unless a caller (a test) gives another.
  fetchImpl?: FetchLike;
}

export function joinUrl(base: string, path: string): string {
  return (base.endsWith("/") ? base.slice(0, -1) : base) + path;
}

export function assertResponseSize(response: Response, limit: number, url: string): void {
  const length = declaredLength(response);
  if (length !== undefined && length > limit) throw tooLargeError(url, response.status);
}

// What a failure while exchanging becomes, in the order the caller cares about.
export function mapExchangeFailure(err: unknown, url: string, timeoutMs: number, guard: Attempt, callerSignal?: AbortSignal | null): unknown {
  if (callerSignal?.aborted) return abortError();
  if (err instanceof ApiError) return err;
  if (guard.timedOut()) return timeoutError(url, Math.max(1, timeoutMs), err);
  return networkError(url, err);
}

async function attemptRequest(url: string, options: ApiRequestOptions, method: string): Promise<unknown> {
  const timeoutMs = options.timeoutMs ?? API_TIMEOUTS.default;
  const callerSignal = options.signal;
  throwIfAborted(callerSignal);
  const headers: Record<string, string> = { ...(options.headers ?? {}) };
  if (!Object.keys(headers).some((k) => k.toLowerCase() === "content-type")) headers["Content-Type"] = "application/json";
  const init: RequestInit = { method, headers };
  if (options.body !== undefined) init.body = options.body;
  const { status, text } = await exchange(
    url,
    init,
    { timeoutMs, signal: callerSignal, fetchImpl: options.fetchImpl },
    async (response) => {
      assertResponseSize(response, MAX_JSON_RESPONSE_BYTES, url);
      try {
        return { status: response.status, text: await readTextBounded(response, MAX_JSON_RESPONSE_BYTES) };
      } catch (err) {
        if (err instanceof BodyTooLarge) throw tooLargeError(url, response.status);
        throw err;
      }
    },
    (err, attempt) => mapExchangeFailure(err, url, timeoutMs, attempt, callerSignal),
  );
  if (status < 200 || status > 299) throw httpError(status, text, url);
  if (text === "") return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw invalidJsonError(url, text);
  }
}

export async function apiRequest<T = unknown>(base: string, path: string, options: ApiRequestOptions = {}): Promise<T> {
  const url = joinUrl(base, path);
  const method = (options.method ?? "GET").toUpperCase();
  const idempotent = options.idempotent ?? (method === "GET" || method === "HEAD");
  const allowed = idempotent ? Math.max(0, options.retries ?? 1) : 0;
  return askAgainWhileRetryable(() => attemptRequest(url, options, method) as Promise<T>, {
    repeats: allowed,
    baseDelayMs: options.retryBaseDelayMs ?? RETRY_BASE_DELAY_MS,
    maxDelayMs: RETRY_MAX_DELAY_MS,
    signal: options.signal,
  });
}
