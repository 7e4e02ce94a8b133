// The memos of the engine's transactions and the reading of their answers.
import { isAbortError, sleep, throwIfAborted } from "../chain/abort";
import { ApiError } from "../chain/apiError";
import { asObject } from "../chain/answers";
import type { UploadGateway, UploadTxResult } from "./engineSeams";

export const MEMO_UPLOAD = "zelk-upload";
export const MEMO_ENVELOPE = "zelk-envelope";
export const MEMO_COMMIT = "zelk-commit";

export function txHashOf(result: UploadTxResult): string {
  return typeof result.txhash === "string" ? result.txhash : "";
}

// A result's code when it is a number other than 0.
export function failedTxCode(result: UploadTxResult): number | undefined {
  return typeof result.code === "number" && result.code !== 0 ? result.code : undefined;
}

// "{what} 交易失败（code {code}）": the chain refused the transaction; not retryable.
export function txFailedError(what: string, code: number): ApiError {
  return new ApiError(`${what} 交易失败（code ${code}）`, { code: "tx_failed" });
}

export const TX_INCLUSION_TIMEOUT_MS = 60_000;
export const TX_INCLUSION_POLL_INTERVAL_MS = 500;

export interface InclusionOptions {
  timeoutMs?: number;
  intervalMs?: number;
}

// Waits until the broadcast transaction `hash` is in a block and fails unless its block result
// is code 0: a broadcast answer only says the transaction entered the mempool, and one that
// fails in its block would otherwise pass as written. A 404 (not included yet) or a failed read
// is asked again until the deadline.
export async function waitForTxSuccess(
  api: Pick<UploadGateway, "getTxResult">,
  what: string,
  hash: string,
  signal?: AbortSignal | null,
  options: InclusionOptions = {},
): Promise<void> {
  const deadline = Date.now() + (options.timeoutMs ?? TX_INCLUSION_TIMEOUT_MS);
  const interval = options.intervalMs ?? TX_INCLUSION_POLL_INTERVAL_MS;
  for (;;) {
    throwIfAborted(signal);
    try {
      const answer = asObject(await api.getTxResult(hash, { signal: signal ?? null }));
      const code = failedTxCode(answer);
      if (code !== undefined) throw txFailedError(what, code);
      return;
    } catch (err) {
      if (isAbortError(err) || (err instanceof ApiError && err.code === "tx_failed")) throw err;
    }
    if (Date.now() >= deadline) {
      throw new ApiError(`${what} 交易是否落链暂时无法确认（${hash}），请稍后重试`, { kind: "timeout", code: "timeout", retryable: true });
    }
    await sleep(interval, signal);
  }
}
