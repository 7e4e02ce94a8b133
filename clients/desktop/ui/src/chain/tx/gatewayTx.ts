// The gateway's transaction routes, called directly on one gateway (no repeat, no failover: a
// second broadcast of a signed transaction must never happen by accident), each with the
// transaction time-out of 90 s. A time-out is the platform's own failure.
import { API_TIMEOUTS, MAX_JSON_RESPONSE_BYTES, joinUrl } from "../http/apiRequest";
import { BodyTooLarge, readTextBounded } from "../http/boundedBody";
import { type FetchLike, exchange } from "../http/exchange";

export interface RawAnswer {
  status: number;
  text: string;
}

function ok(status: number): boolean {
  return status >= 200 && status <= 299;
}

export async function exchangeText(url: string, init: { method: string; body?: string; timeoutMs?: number }, fetchImpl?: FetchLike): Promise<RawAnswer> {
  const request: RequestInit = { method: init.method, headers: { "Content-Type": "application/json" } };
  if (init.body !== undefined) request.body = init.body;
  return exchange(url, request, { timeoutMs: init.timeoutMs, fetchImpl }, async (response) => {
    try {
      return { status: response.status, text: await readTextBounded(response, MAX_JSON_RESPONSE_BYTES) };
    } catch (err) {
      if (err instanceof BodyTooLarge) throw new Error(`${url}: answer is larger than ${MAX_JSON_RESPONSE_BYTES} characters`);
      throw err;
    }
  });
}

// POST a JSON body to a transaction route; a status outside 2xx fails with "<what> failed:
// <answer text>".
export async function postTxRoute(base: string, path: string, body: unknown, what: string, fetchImpl?: FetchLike): Promise<RawAnswer> {
  const answer = await exchangeText(joinUrl(base, path), { method: "POST", body: JSON.stringify(body), timeoutMs: API_TIMEOUTS.broadcast }, fetchImpl);
  if (!ok(answer.status)) throw new Error(`${what} failed: ${answer.text}`);
  return answer;
}

export function isOk(status: number): boolean {
  return ok(status);
}

// The broadcast of a transaction: its raw bytes (signed for local transactions, the gateway's
// unsigned ones otherwise), the signature and the public key, all base64.
export async function txBroadcast(base: string, txBytes: string, signature: string, publicKey: string, fetchImpl?: FetchLike): Promise<Record<string, unknown>> {
  const answer = await postTxRoute(base, "/tx/broadcast", { tx_bytes: txBytes, signature, public_key: publicKey }, "tx/broadcast", fetchImpl);
  return JSON.parse(answer.text) as Record<string, unknown>;
}
