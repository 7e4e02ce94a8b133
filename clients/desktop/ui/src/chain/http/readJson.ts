// The lighter reader of a few read-only page loads: one attempt, plain English errors.
import { MAX_JSON_RESPONSE_BYTES } from "./apiRequest";
import { BodyTooLarge, declaredLength, readTextBounded } from "./boundedBody";
import { type FetchLike, exchange } from "./exchange";

export const READ_TIMEOUT_MS = 15_000;
const READ_MESSAGE_LIMIT = 300;

export function clean(base: string): string {
  return base.endsWith("/") ? base.slice(0, -1) : base;
}

// A JSON object whose first member is a non-empty text `error`.
const LEADING_ERROR = /\{\s*"error"\s*:\s*"((?:[^"\\]|\\.)+)"/;

export function readerHttpError(status: number, text: string): Error {
  const found = LEADING_ERROR.exec(text);
  if (found?.[1]) {
    let message = found[1];
    try {
      message = JSON.parse(`"${found[1]}"`) as string;
    } catch {
      // Keep the text as written.
    }
    return new Error(message);
  }
  const trimmed = text.trim();
  const lower = trimmed.toLowerCase();
  if (trimmed === "" || trimmed.startsWith("<") || lower.includes("<html") || lower.includes("cloudflare") || lower.includes("<!doctype")) {
    return new Error(status >= 500 ? `gateway unavailable (HTTP ${status})` : `HTTP ${status}`);
  }
  return new Error(trimmed.length > READ_MESSAGE_LIMIT ? `${trimmed.slice(0, READ_MESSAGE_LIMIT)}…` : trimmed);
}

export async function requestJson<T = unknown>(url: string, init: RequestInit = {}, timeoutMs: number = READ_TIMEOUT_MS, fetchImpl?: FetchLike): Promise<T> {
  const { status, text } = await exchange(
    url,
    init,
    { timeoutMs, fetchImpl },
    async (response) => {
      const length = declaredLength(response);
      if (length !== undefined && length > MAX_JSON_RESPONSE_BYTES) throw new Error(`response too large (HTTP ${response.status})`);
      return { status: response.status, text: await readTextBounded(response, MAX_JSON_RESPONSE_BYTES) };
    },
    (err) => {
      if (err instanceof BodyTooLarge) return new Error("response too large");
      const name = (err as { name?: unknown } | null)?.name;
      if (name === "TimeoutError" || name === "AbortError") return new Error(`request timed out after ${Math.round(timeoutMs / 1000)}s`);
      return err;
    },
  );
  if (status < 200 || status > 299) throw readerHttpError(status, text);
  if (text === "") return undefined as T;
  try {
    return JSON.parse(text) as T;
  } catch {
    throw new Error(`unexpected non-JSON response (HTTP ${status})`);
  }
}

export function get<T = unknown>(base: string, path: string, fetchImpl?: FetchLike): Promise<T> {
  return requestJson<T>(clean(base) + path, {}, READ_TIMEOUT_MS, fetchImpl);
}
