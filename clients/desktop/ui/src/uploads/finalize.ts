// The last phase of an upload run: finalise the deal (once more without the upload session
// when the session's gas escrow is short), wait until the chain shows it finalised, clear the
// resume record and give the run's result. Also the text a failed run reports.
import { isAbortError, pollDelay, sleep, throwIfAborted } from "../lib/async";
import { ApiError } from "../chain/http/apiError";
import { withFault } from "../lib/fault";
import { asObject } from "../chain/answers";
import { msgFinalize } from "../chain/tx/jsonMessages";
import { bytesToBase64 } from "../encoding/base64";
import { OWNER_TX_GAS_CEILING } from "../chain/tx/submit";
import type { UploadGateway, UploadProgressSink, UploadTxExecutor } from "./engineSeams";
import { finalizeGasLimitOf, RECEIPTS_PER_SEGMENT } from "./feeQuotes";
import { blockResultOfError, broadcastRefusalOf, isOutOfGasResult, MEMO_UPLOAD, readTxBlockResult, txHashOf, txRefusedError } from "./txOutcome";
import type { UploadRunResult } from "./uploadRunOptions";

export const FINALIZE_POLL_TIMEOUT_MS = 30_000;
export const FINALIZE_POLL_INTERVAL_MS = 1_000;

const ENDED = new Set(["expired", "terminated", "settled"]);

// The messages of an error and of its chain of causes, each object once, joined by " | ".
function messagesOf(err: unknown): string {
  const seen = new Set<unknown>();
  const parts: string[] = [];
  let current: unknown = err;
  while (current !== undefined && current !== null && !seen.has(current)) {
    seen.add(current);
    const message = (current as { message?: unknown }).message;
    parts.push(typeof message === "string" && message !== "" ? message : String(current));
    current = typeof current === "object" ? (current as { cause?: unknown }).cause : undefined;
  }
  return parts.length > 0 ? parts.join(" | ") : String(err);
}

export function isSessionGasShortfall(err: unknown): boolean {
  const all = messagesOf(err).toLowerCase();
  return all.includes("upload session gas escrow") && all.includes("but this transaction needs");
}

// Runs the task with the session id, and once more without it when the session's gas escrow
// cannot pay.
export async function withSessionGasFallback<T>(sessionId: string | undefined, task: (sessionId: string) => Promise<T>): Promise<T> {
  const id = (sessionId ?? "").trim();
  if (id === "") return task("");
  try {
    return await task(id);
  } catch (err) {
    if (isAbortError(err) || !isSessionGasShortfall(err)) throw err;
    return task("");
  }
}

// A gas limit as a transaction carries it: at most what one block holds.
export function sentGasLimit(gas: bigint): number {
  return Number(gas < BigInt(OWNER_TX_GAS_CEILING) ? gas : BigInt(OWNER_TX_GAS_CEILING));
}

// The gas limit of finalising an intent with `receipts` receipts, the one its estimate counts.
// Without a limit the gateway builds the transaction with its default, which an intent of a few
// dozen segments already exceeds.
export function finalizeGasLimit(receipts: number): number {
  return sentGasLimit(finalizeGasLimitOf(Number.isSafeInteger(receipts) && receipts > 0 ? receipts : RECEIPTS_PER_SEGMENT));
}

// The limit to try once more with after running out of gas: twice the limit, or twice what was
// used when that is more, at most one block; nothing when the limit cannot grow.
export function raisedGasLimit(limit: number, gasUsed: number): number | undefined {
  const next = Math.min(Math.max(2 * limit, 2 * gasUsed), OWNER_TX_GAS_CEILING);
  return next > limit ? next : undefined;
}

export interface FinalizeWaitOptions {
  timeoutMs?: number;
  intervalMs?: number;
  // The finalisation's hash: while the intent is not finalised its block result is read, and a
  // refusal ends the wait as a `txRefusedError` instead of the time-out.
  txHash?: string;
}

// The intent view once the chain shows it finalised (or its storage active).
export async function waitForFinalized(
  api: Pick<UploadGateway, "getIntent"> & Partial<Pick<UploadGateway, "getTxResult">>,
  intentId: string,
  signal?: AbortSignal | null,
  options: FinalizeWaitOptions = {},
): Promise<Record<string, unknown>> {
  const deadline = Date.now() + (options.timeoutMs ?? FINALIZE_POLL_TIMEOUT_MS);
  const interval = options.intervalMs ?? FINALIZE_POLL_INTERVAL_MS;
  let latest = "";
  for (let poll = 1; ; poll++) {
    throwIfAborted(signal);
    let view: Record<string, unknown> | undefined;
    try {
      view = asObject(await api.getIntent(intentId, { signal: signal ?? null }));
    } catch (err) {
      if (isAbortError(err) || (err instanceof ApiError && err.status === 404)) throw err;
    }
    const status = typeof view?.status === "string" ? view.status : "";
    if (status !== "") latest = status;
    const storage = view?.storage_status ?? view?.storageStatus;
    if (status === "finalized" || storage === "active") return view ?? {};
    if (ENDED.has(status)) throw withFault(new ApiError(`intent not finalized (chain status ${status})`, { code: "finalize_rejected", status: 0 }), { id: "finalize_rejected", values: { status } });
    if (options.txHash && api.getTxResult) {
      const outcome = await readTxBlockResult({ getTxResult: api.getTxResult.bind(api) }, options.txHash, signal);
      if (outcome && outcome.code !== 0) throw txRefusedError("finalize", outcome);
    }
    if (Date.now() >= deadline) {
      const err = new ApiError(`finalize was broadcast, but the intent on the chain is still "${latest || "unknown"}"; check the data page later`, {
        code: "finalize_unconfirmed",
        status: 0,
        retryable: true,
      });
      throw withFault(err, { id: "finalize_unconfirmed", values: { status: latest || "—" } });
    }
    await sleep(pollDelay(poll, interval), signal);
  }
}

export function humanizeUploadError(err: unknown): string {
  if (isAbortError(err)) return "upload cancelled";
  if (isSessionGasShortfall(err)) return "the upload session's gas budget is short; a retry pays from the Agent Key's allowance";
  return err instanceof Error ? err.message : String(err);
}

export interface FinalizeInput {
  api: UploadGateway;
  master: string;
  intentId: string;
  sessionId?: string;
  // The executor with its time limit.
  exec: UploadTxExecutor;
  progress: UploadProgressSink;
  counters: { segmentsDone: number; shardsDone: number; bytesDone: number };
  // Every transaction of the run so far: creation, key envelopes, batch commits.
  txHashes: string[];
  lockedFee: string;
  // The intent's receipts (segments × shards per segment), which the finalisation's gas grows
  // with; one segment's when absent.
  receiptCount?: number;
  dataKey?: Uint8Array;
  clearResume: () => Promise<void>;
  finalizeTimeoutMs?: number;
  finalizePollIntervalMs?: number;
  signal?: AbortSignal | null;
}

export async function finalizeUpload(input: FinalizeInput): Promise<UploadRunResult> {
  const { signal } = input;
  input.progress.update({ stage: "finalizing", intentId: input.intentId, ...input.counters });
  let gas = finalizeGasLimit(input.receiptCount ?? RECEIPTS_PER_SEGMENT);
  let raised = false;
  let hash = "";
  let view: Record<string, unknown>;
  // Sent at most twice: once more with a higher limit when the first runs out of gas, whether
  // the broadcast says so or the block result does.
  for (;;) {
    throwIfAborted(signal);
    const limit = gas;
    const result = await withSessionGasFallback(input.sessionId, (sessionId) => input.exec([msgFinalize(input.master, input.intentId)], { memo: MEMO_UPLOAD, sessionId, gas: limit }));
    hash = txHashOf(result);
    let refusal = broadcastRefusalOf(result, limit);
    if (refusal === undefined) {
      try {
        view = await waitForFinalized(input.api, input.intentId, signal, { timeoutMs: input.finalizeTimeoutMs, intervalMs: input.finalizePollIntervalMs, txHash: hash });
        break;
      } catch (err) {
        refusal = blockResultOfError(err);
        if (refusal === undefined) throw err;
      }
    }
    const next = raised || !isOutOfGasResult(refusal) ? undefined : raisedGasLimit(limit, refusal.gasUsed);
    if (next === undefined) throw txRefusedError("finalize", refusal);
    raised = true;
    gas = next;
  }
  const txHashes = [...input.txHashes, hash];
  const dealValue = view.deal_id ?? view.intent_id;
  const dealId = dealValue === undefined || dealValue === null ? "" : String(dealValue);
  try {
    await input.clearResume();
  } catch {
    // The record only helps a later run find this intent, which is now finalised.
  }
  input.progress.update({ stage: "done", intentId: input.intentId, dealId, ...input.counters });
  return {
    intentId: input.intentId,
    dealId,
    dataKeyBase64: input.dataKey ? bytesToBase64(input.dataKey) : "",
    txHashes,
    lockedFee: input.lockedFee,
  };
}
