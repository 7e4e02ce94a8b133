// The error every gateway call fails with: what kind of failure it was, whether repeating the
// same request may help, and the text the user is shown.

import { withFault } from "../../lib/fault";
import { oneLine } from "../../lib/outsideText";

export type ApiErrorKind = "http" | "network" | "timeout" | "invalid-body";

export const ERROR_BODY_LIMIT = 4096;
export const ERROR_MESSAGE_LIMIT = 320;

export interface ApiErrorInit {
  status?: number;
  code?: string;
  body?: unknown;
  kind?: ApiErrorKind;
  url?: string;
  retryable?: boolean;
  cause?: unknown;
}

export class ApiError extends Error {
  override name = "ApiError";
  status: number;
  code: string;
  body?: unknown;
  kind: ApiErrorKind;
  url: string;
  retryable: boolean;

  constructor(message: string, init: ApiErrorInit = {}) {
    super(message);
    this.status = init.status ?? 0;
    this.code = init.code ?? "";
    if (init.body !== undefined) this.body = init.body;
    this.kind = init.kind ?? "http";
    this.url = init.url ?? "";
    this.retryable = init.retryable ?? false;
    if (init.cause !== undefined) this.cause = init.cause;
  }
}

export function isRetryableStatus(status: number): boolean {
  return status === 408 || status === 425 || status === 429 || (status >= 500 && status <= 599);
}

// An error page of a proxy or CDN rather than an answer of the gateway.
export function looksLikeHtml(text: string): boolean {
  if (text.trimStart().startsWith("<")) return true;
  const head = text.slice(0, 512).toLowerCase();
  return head.includes("<!doctype") || head.includes("<html") || head.includes("cloudflare");
}

export function networkError(url: string, cause?: unknown): ApiError {
  return new ApiError("network connection failed; check the network and retry", { kind: "network", code: "network", url, retryable: true, cause });
}

export function timeoutError(url: string, ms: number, cause?: unknown): ApiError {
  return new ApiError(`request timed out (over ${ms}ms); retry`, { kind: "timeout", code: "timeout", url, retryable: true, cause });
}

export function tooLargeError(url: string, status: number): ApiError {
  return withFault(new ApiError("response body too large; stopped", { kind: "invalid-body", code: "response_too_large", status, url }), { id: "response_too_large" });
}

export function invalidJsonError(url: string, text: string): ApiError {
  const err = new ApiError("the gateway's answer could not be read; retry", {
    kind: "invalid-body",
    code: "invalid_json_body",
    url,
    retryable: true,
    body: text.slice(0, ERROR_BODY_LIMIT),
  });
  return withFault(err, { id: "invalid_answer" });
}

function asText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return "";
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

// The message and code a gateway's error body carries, in the shapes gateways write them.
function messageAndCode(parsed: Record<string, unknown>): { message: string; code: string } {
  let message = "";
  let code = "";
  const err = parsed.error;
  if (typeof err === "string") {
    message = err;
  } else if (isObject(err)) {
    message = asText(err.message) || asText(err.error);
    code = asText(err.code);
  }
  if (!message) message = asText(parsed.message) || asText(parsed.reason);
  if (!code) code = asText(parsed.code);
  return { message, code };
}

export function httpError(status: number, text: string, url: string): ApiError {
  const trimmed = text.trim();
  let parsed: unknown;
  let hasJson = false;
  if (trimmed) {
    try {
      parsed = JSON.parse(trimmed) as unknown;
      hasJson = true;
    } catch {
      hasJson = false;
    }
  }
  const html = looksLikeHtml(trimmed);
  let message = "";
  let code = "";
  if (hasJson && isObject(parsed)) {
    ({ message, code } = messageAndCode(parsed));
  } else if (trimmed && !html) {
    message = trimmed.slice(0, ERROR_MESSAGE_LIMIT);
  }
  if (message && looksLikeHtml(message)) message = "";
  // The gateway's words on one line, without runes that are not printable.
  message = oneLine(message);
  // An error page of a proxy in front of a gateway that is down reads as the gateway being
  // unavailable; one in front of a 4xx keeps the status, which is what callers act on.
  const unexplained = !message && status >= 500;
  if (!message) message = unexplained ? `gateway unavailable (HTTP ${status})` : `HTTP ${status}`;
  if (message.length > ERROR_MESSAGE_LIMIT) message = `${message.slice(0, ERROR_MESSAGE_LIMIT)}…`;
  const body = hasJson ? parsed : trimmed ? trimmed.slice(0, ERROR_BODY_LIMIT) : undefined;
  const err = new ApiError(message, { status, code, body, kind: "http", url, retryable: isRetryableStatus(status) });
  return unexplained ? withFault(err, { id: "gateway_unavailable", values: { status } }) : err;
}
