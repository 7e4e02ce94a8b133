// The memos of the engine's transactions and the reading of their answers.
import { ApiError } from "../chain/apiError";
import type { UploadTxResult } from "./engineSeams";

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
