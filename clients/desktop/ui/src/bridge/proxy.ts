import { base64ToBytes, bytesToBase64, utf8Bytes } from "../encoding/base64";
import type { ShellChannel } from "./channel";
import { invokeCommand } from "./channel";
import { abortError } from "../lib/async";

// A page request as the native EVM proxy sends it.
export interface ProxyRequestRecord {
  url: string;
  method: string;
  headers: [string, string][];
  bodyBase64: string;
}

// The native proxy's answer.
export interface ProxyAnswer {
  status?: number;
  headers?: [string, string][];
  body_base64?: string;
}

// An http(s) address without credentials whose path is "/evm" or lies below "/evm/".
export function isEvmUrl(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return false;
  if (url.username !== "" || url.password !== "") return false;
  return url.pathname === "/evm" || url.pathname.startsWith("/evm/");
}

function bodyBase64(body: unknown): string | null {
  if (body === undefined || body === null) return "";
  if (typeof body === "string") return bytesToBase64(utf8Bytes(body));
  if (body instanceof ArrayBuffer) return bytesToBase64(new Uint8Array(body));
  if (ArrayBuffer.isView(body)) {
    return bytesToBase64(new Uint8Array(body.buffer, body.byteOffset, body.byteLength));
  }
  return null;
}

// The request of a fetch call as a proxy record, or null when it may not go through the proxy:
// a request object as input, an address that is not an EVM URL, or a body other than text or
// bytes (blobs, forms, streams and search parameters are never re-sent).
export function proxyRequest(input: unknown, init?: RequestInit): ProxyRequestRecord | null {
  let url: string;
  if (typeof input === "string") url = input;
  else if (input instanceof URL) url = input.toString();
  else return null;
  if (!isEvmUrl(url)) return null;
  const body = bodyBase64(init?.body);
  if (body === null) return null;
  const headers: [string, string][] = [];
  new Headers(init?.headers ?? undefined).forEach((value, name) => headers.push([name, value]));
  headers.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  const method = init?.method ? String(init.method).toUpperCase() : "GET";
  return { url, method, headers, bodyBase64: body };
}

const NO_BODY_STATUSES = new Set([204, 205, 304]);

// The proxy's answer as a fetch response. Header pairs the page's header list refuses are
// skipped; a later pair of the same name replaces an earlier one.
export function responseFromProxy(answer: ProxyAnswer): Response {
  const headers = new Headers();
  for (const pair of Array.isArray(answer.headers) ? answer.headers : []) {
    try {
      headers.set(String(pair[0]), String(pair[1]));
    } catch {
      // A name or value the list refuses.
    }
  }
  const status = typeof answer.status === "number" ? answer.status : 200;
  const body = NO_BODY_STATUSES.has(status) ? null : base64ToBytes(answer.body_base64 ?? "");
  return new Response(body, { status, headers });
}

// What the page's fetch rejects with when its signal aborts.
const aborted = () => abortError("Aborted");

// The page's fetch with the EVM fallback: a request the webview refused (no response at all)
// is sent again through the native proxy when it is an EVM request the proxy can carry. A
// response the webview did get, whatever its status, is returned unchanged.
export function evmFallbackFetch(nativeFetch: typeof fetch, channel: ShellChannel): typeof fetch {
  return async function fetchWithEvmFallback(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
    try {
      return await nativeFetch(input, init);
    } catch (failure) {
      const record = proxyRequest(input, init);
      if (record === null) throw failure;
      const signal = init?.signal ?? null;
      if (signal?.aborted) throw aborted();
      const call = invokeCommand(channel, "proxy_evm", {
        payload: { url: record.url, method: record.method, headers: record.headers, body_base64: record.bodyBase64 },
      });
      let answer: unknown;
      try {
        answer = await raceAbort(call, signal);
      } catch (error) {
        throw typeof error === "string" ? new Error(error) : error;
      }
      return responseFromProxy((answer ?? {}) as ProxyAnswer);
    }
  };
}

// Waits for the call, or fails with the abort error as soon as the signal aborts; the call
// itself goes on, and its answer is dropped.
function raceAbort(call: Promise<unknown>, signal: AbortSignal | null): Promise<unknown> {
  if (!signal) return call;
  return new Promise((resolve, reject) => {
    const onAbort = () => reject(aborted());
    signal.addEventListener("abort", onAbort, { once: true });
    call.then(
      (value) => {
        signal.removeEventListener("abort", onAbort);
        resolve(value);
      },
      (error) => {
        signal.removeEventListener("abort", onAbort);
        reject(error);
      },
    );
  });
}
