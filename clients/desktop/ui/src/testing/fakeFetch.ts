// A scripted stand-in for the page's fetch, for tests: each call is recorded, and answered by
// the next scripted step for its URL (or by the route's default step), honouring cancellation.
import type { FetchLike } from "../chain/http/exchange";
import { abortError } from "../lib/async";

export type Step = { status: number; body?: string | Uint8Array<ArrayBuffer>; headers?: Record<string, string>; delayMs?: number } | { fail: "network" } | { hang: true };

export interface FakeCall {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string;
  at: number;
}

export interface FakeFetch {
  fetch: FetchLike;
  calls: FakeCall[];
  // Steps answered in order for a URL; the last stays for later calls.
  script: (url: string, ...steps: Step[]) => void;
}

export function json(status: number, value: unknown, extra: { headers?: Record<string, string>; delayMs?: number } = {}): Step {
  return { status, body: JSON.stringify(value), ...extra };
}

const abortedError = () => abortError("The operation was aborted.");

export function fakeFetch(fallback: Step = { status: 404, body: '{"error":"no route"}' }): FakeFetch {
  const scripts = new Map<string, Step[]>();
  const calls: FakeCall[] = [];
  const fetch: FetchLike = (url, init) => {
    const headers = { ...((init.headers as Record<string, string> | undefined) ?? {}) };
    const call: FakeCall = { url, method: init.method ?? "GET", headers, at: Date.now() };
    if (typeof init.body === "string") call.body = init.body;
    else if (init.body instanceof Uint8Array) call.body = new TextDecoder().decode(init.body);
    calls.push(call);
    const steps = scripts.get(url);
    const step: Step = (steps && steps.length > 1 ? steps.shift() : steps?.[0]) ?? fallback;
    const signal = init.signal ?? undefined;
    return new Promise<Response>((resolve, reject) => {
      if (signal?.aborted) {
        reject(abortedError());
        return;
      }
      signal?.addEventListener("abort", () => reject(abortedError()), { once: true });
      if ("hang" in step) return;
      if ("fail" in step) {
        reject(new TypeError("Failed to fetch"));
        return;
      }
      const answer = () => resolve(new Response(step.body ?? "", { status: step.status, headers: step.headers ?? {} }));
      if (step.delayMs) setTimeout(answer, step.delayMs);
      else answer();
    });
  };
  return {
    fetch,
    calls,
    script: (url, ...steps) => {
      scripts.set(url, [...steps]);
    },
  };
}
