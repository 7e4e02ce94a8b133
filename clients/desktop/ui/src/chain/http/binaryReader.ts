// Byte answers of gateways and miners (whole files, shards, blocks): one bounded GET under the
// upload time-out, no repeats, failures mapped as the JSON client maps them.
import { throwIfAborted } from "../../lib/async";
import { ERROR_BODY_LIMIT, httpError, tooLargeError } from "./apiError";
import { API_TIMEOUTS, MAX_BINARY_RESPONSE_BYTES, assertResponseSize, joinUrl, mapExchangeFailure } from "./apiRequest";
import { BodyTooLarge, readBytesBounded, readTextBounded } from "./boundedBody";
import { type FetchLike, exchange } from "./exchange";

export interface BinaryAnswer {
  bytes: Uint8Array;
  headers: Headers;
}

export async function downloadBinary(base: string, path: string, signal: AbortSignal | null | undefined, fetchImpl?: FetchLike): Promise<BinaryAnswer> {
  throwIfAborted(signal);
  const url = joinUrl(base, path);
  const timeoutMs = API_TIMEOUTS.upload;
  return exchange(
    url,
    { method: "GET" },
    { timeoutMs, signal, fetchImpl },
    async (response) => {
      assertResponseSize(response, MAX_BINARY_RESPONSE_BYTES, url);
      if (response.status < 200 || response.status > 299) {
        let text = "";
        try {
          text = await readTextBounded(response, ERROR_BODY_LIMIT * 4);
        } catch {
          text = "";
        }
        throw httpError(response.status, text, url);
      }
      try {
        return { bytes: await readBytesBounded(response, MAX_BINARY_RESPONSE_BYTES), headers: response.headers };
      } catch (err) {
        if (err instanceof BodyTooLarge) throw tooLargeError(url, response.status);
        throw err;
      }
    },
    (err, attempt) => mapExchangeFailure(err, url, timeoutMs, attempt, signal),
  );
}
