// The memos of the engine's transactions and the reading of their answers.
import { isAbortError, pollDelay, sleep, throwIfAborted } from "../lib/async";
import { ApiError } from "../chain/http/apiError";
import { asObject } from "../chain/answers";
import { withFault, type TxKind } from "../lib/fault";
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

// The chain's reason in a broadcast answer, "" when it gives none.
export function txLogOf(result: UploadTxResult): string {
  return typeof result.log === "string" ? result.log : "";
}

// The longest part of the chain's log that an error message carries.
const TX_LOG_LIMIT = 240;

// "{what} transaction failed (code {code})", followed by the chain's log when there is one: the
// chain refused the transaction; not retryable. Its fault "tx_failed" carries the kind, the code
// and the log (shortened) for the interface's text.
export function txFailedError(what: TxKind, code: number, log = ""): ApiError {
  const reason = log.trim();
  const shown = reason.length > TX_LOG_LIMIT ? reason.slice(0, TX_LOG_LIMIT) + "…" : reason;
  const tail = shown === "" ? "" : `: ${shown}`;
  const err = new ApiError(`${what} transaction failed (code ${code})${tail}`, { code: "tx_failed", body: { code, log: reason } });
  return withFault(err, { id: "tx_failed", values: { what, code, log: shown } });
}

// A refusal with the block result that carried it (in the error's `body`).
export function txRefusedError(what: TxKind, result: TxBlockResult): ApiError {
  const err = txFailedError(what, result.code, result.log);
  err.body = { ...result, log: result.log.trim() };
  return err;
}

// The block result a `txRefusedError` carries.
export function blockResultOfError(err: unknown): TxBlockResult | undefined {
  if (!(err instanceof ApiError) || err.code !== "tx_failed") return undefined;
  const body = asObject(err.body);
  return typeof body.code === "number" ? txBlockResultOf(body) : undefined;
}

// The block result of an included transaction as the gateway reports it.
export interface TxBlockResult {
  code: number;
  codespace: string;
  log: string;
  gasUsed: number;
  gasWanted: number;
}

function wholeOf(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && /^\s*\d+\s*$/.test(value) ? Number(value) : 0;
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

export function txBlockResultOf(answer: unknown): TxBlockResult {
  const a = asObject(answer);
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    code: typeof a.code === "number" && Number.isSafeInteger(a.code) ? a.code : 0,
    codespace: text(a.codespace),
    log: text(a.log),
    gasUsed: wholeOf(a.gas_used ?? a.gasUsed),
    gasWanted: wholeOf(a.gas_wanted ?? a.gasWanted),
  };
}

// The block result of `hash`, or null while the gateway cannot give one (not included yet, or
// the read failed).
export async function readTxBlockResult(api: Pick<UploadGateway, "getTxResult">, hash: string, signal?: AbortSignal | null): Promise<TxBlockResult | null> {
  if (hash === "") return null;
  try {
    return txBlockResultOf(await api.getTxResult(hash, { signal: signal ?? null }));
  } catch (err) {
    if (isAbortError(err)) throw err;
    return null;
  }
}

// A broadcast answer that refused the transaction, as a block result (`gas` the limit it was
// sent with, 0 when the executor chose it).
export function broadcastRefusalOf(result: UploadTxResult, gas: number): TxBlockResult | undefined {
  const code = failedTxCode(result);
  if (code === undefined) return undefined;
  const codespace = (result as { codespace?: unknown }).codespace;
  return { code, codespace: typeof codespace === "string" ? codespace : "", log: txLogOf(result), gasUsed: 0, gasWanted: gas };
}

// The framework's refusal of a transaction signed with a stale account sequence: code 32 of the
// "sdk" codespace, or a log that says so. Signing it again with the current sequence is enough.
export function isSequenceMismatchResult(result: Pick<TxBlockResult, "code" | "codespace" | "log">): boolean {
  if (result.code === 0) return false;
  return (result.code === 32 && (result.codespace === "" || result.codespace === "sdk")) || /account sequence mismatch|incorrect account sequence/i.test(result.log);
}

// The framework's out-of-gas refusal: code 11 of the "sdk" codespace, or a log that says so.
export function isOutOfGasResult(result: Pick<TxBlockResult, "code" | "codespace" | "log">): boolean {
  if (result.code === 0) return false;
  return (result.code === 11 && (result.codespace === "" || result.codespace === "sdk")) || /out of gas/i.test(result.log);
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
export async function waitForTxSuccess(api: Pick<UploadGateway, "getTxResult">, what: TxKind, hash: string, signal?: AbortSignal | null, options: InclusionOptions = {}): Promise<void> {
  const deadline = Date.now() + (options.timeoutMs ?? TX_INCLUSION_TIMEOUT_MS);
  const interval = options.intervalMs ?? TX_INCLUSION_POLL_INTERVAL_MS;
  for (let poll = 1; ; poll++) {
    throwIfAborted(signal);
    try {
      const answer = txBlockResultOf(await api.getTxResult(hash, { signal: signal ?? null }));
      if (answer.code !== 0) throw txRefusedError(what, answer);
      return;
    } catch (err) {
      if (isAbortError(err) || (err instanceof ApiError && err.code === "tx_failed")) throw err;
    }
    if (Date.now() >= deadline) {
      const err = new ApiError(`${what} transaction not seen in a block yet (${hash}); try again later`, { kind: "timeout", code: "timeout", retryable: true });
      throw withFault(err, { id: "tx_unconfirmed", values: { what, hash } });
    }
    await sleep(pollDelay(poll, interval), signal);
  }
}
