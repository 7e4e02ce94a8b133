// Creating the intent of a new upload. A broadcast that times out does not say whether the
// intent landed, so the run never simply signs a second one: the signed transaction's hash goes
// into the resume record before broadcasting, an already landed intent with the same file root
// is adopted right before every broadcast, and a broadcast of unclear outcome is reconciled
// against the chain before another is signed.
import { abortError, isAbortError, pollDelay, sleep, throwIfAborted } from "../lib/async";
import { ApiError } from "../chain/http/apiError";
import { asList, asObject } from "../chain/answers";
import { msgCreateIntent, type CreateIntentRecord } from "../chain/tx/jsonMessages";
import { bytesToBase64 } from "../encoding/base64";
import { encryptIntentName } from "../keys/sealedNames";
import type { ResumeRecordWriter, ResumeTarget, StoredShardState, UploadGateway, UploadPlan, UploadProgressSink, UploadTxExecutor, UploadTxOptions } from "./engineSeams";
import { writeKeyEnvelopes, type KeyEnvelopeOptions } from "./keyEnvelopes";
import { createIntentGasLimit } from "./feeQuotes";
import { raisedGasLimit, sentGasLimit } from "./finalize";
import { createUnconfirmedError, isFinishedIntentStatus } from "./resumeTarget";
import { withFault } from "../lib/fault";
import { blockResultOfError, broadcastRefusalOf, isOutOfGasResult, MEMO_UPLOAD, readTxBlockResult, txHashOf, txRefusedError } from "./txOutcome";

export const CREATE_RECONCILE_TIMEOUT_MS = 60_000;
export const CREATE_RECONCILE_POLL_INTERVAL_MS = 1_000;
export const TX_TIMEOUT_MS = 90_000;

export interface StoragePolicy {
  class: "standard";
  duration?: number;
  redundancy: "erasure";
}

export function storagePolicy(durationSeconds?: number): StoragePolicy {
  const policy: StoragePolicy = { class: "standard", redundancy: "erasure" };
  if (durationSeconds !== undefined) policy.duration = durationSeconds;
  return policy;
}

// The policy's JSON text: keys class, duration (when present), redundancy.
export function storagePolicyJson(policy: StoragePolicy): string {
  const ordered: Record<string, unknown> = { class: policy.class };
  if (policy.duration !== undefined) ordered.duration = policy.duration;
  ordered.redundancy = policy.redundancy;
  return JSON.stringify(ordered);
}

export class AdoptedIntentError extends Error {
  override name = "AdoptedIntentError";
  readonly target: ResumeTarget;

  constructor(target: ResumeTarget) {
    super(`intent ${target.intentId} already landed; adopting instead of creating`);
    this.target = target;
  }
}

function errorMessage(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// The promise's outcome, or a retryable time-out error after `ms`, or the abort error when the
// signal fires first. The underlying work is not cancelled.
export function withTimeout<T>(promise: Promise<T>, ms: number, signal?: AbortSignal | null): Promise<T> {
  if (!(typeof ms === "number" && Number.isFinite(ms) && ms > 0)) return promise;
  return new Promise<T>((resolve, reject) => {
    let done = false;
    const finish = (settle: () => void) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
      settle();
    };
    const onAbort = () => finish(() => reject(abortError()));
    const timedOut = () => withFault(new ApiError(`broadcast timed out (over ${ms}ms)`, { kind: "timeout", code: "timeout", retryable: true }), { id: "broadcast_timeout", values: { ms } });
    const timer = setTimeout(() => finish(() => reject(timedOut())), ms);
    if (signal?.aborted) {
      onAbort();
      return;
    }
    signal?.addEventListener("abort", onAbort, { once: true });
    promise.then(
      (value) => finish(() => resolve(value)),
      (err: unknown) => finish(() => reject(err)),
    );
  });
}

// The run's executor with its time limit: checks the abort signal, then races the executor.
export function timedExecutor(exec: UploadTxExecutor, txTimeoutMs: number | undefined, signal?: AbortSignal | null): UploadTxExecutor {
  return async (messages, options) => {
    throwIfAborted(signal);
    return withTimeout(
      Promise.resolve().then(() => exec(messages, options)),
      txTimeoutMs ?? TX_TIMEOUT_MS,
      signal,
    );
  };
}

export function isBroadcastOutcomeUnknown(err: unknown): boolean {
  if (err instanceof ApiError) return err.kind === "timeout" || err.kind === "network" || (err.status >= 500 && err.status <= 599);
  return typeof err === "object" && err !== null && (err as { name?: unknown }).name === "TimeoutError";
}

function isNotFound(err: unknown): boolean {
  return err instanceof ApiError && err.status === 404;
}

export interface ReconcileOptions {
  timeoutMs?: number;
  intervalMs?: number;
}

// True when the gateway knows the transaction; false when it still answered 404 at the deadline.
export async function reconcileCreateBroadcast(api: Pick<UploadGateway, "getTx">, txHash: string, signal?: AbortSignal | null, options: ReconcileOptions = {}): Promise<boolean> {
  const deadline = Date.now() + (options.timeoutMs ?? CREATE_RECONCILE_TIMEOUT_MS);
  const interval = options.intervalMs ?? CREATE_RECONCILE_POLL_INTERVAL_MS;
  for (;;) {
    throwIfAborted(signal);
    let lastWas404 = false;
    try {
      await api.getTx(txHash, { signal: signal ?? null });
      return true;
    } catch (err) {
      if (isAbortError(err)) throw err;
      lastWas404 = isNotFound(err);
    }
    if (Date.now() >= deadline) {
      if (lastWas404) return false;
      throw withFault(new ApiError("create broadcast not seen on the chain yet; try again later", { kind: "timeout", code: "timeout", retryable: true }), {
        id: "tx_unconfirmed",
        values: { what: "create_intent", hash: txHash },
      });
    }
    await sleep(interval, signal);
  }
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function createdAt(record: Record<string, unknown>): number {
  const n = Number(record.created_at_unix);
  return Number.isFinite(n) ? n : 0;
}

// The owner's intents with this file root, newest first.
export function intentsWithRoot(answer: unknown, fileRoot: string): Record<string, unknown>[] {
  const root = fileRoot.trim().toLowerCase();
  return asList(asObject(answer).intents)
    .map(asObject)
    .filter((i) => text(i.file_root).trim().toLowerCase() === root)
    .sort((a, b) => createdAt(b) - createdAt(a));
}

// Looks for the new intent: the first few 50 ms apart (a block is often a tenth of a second
// away, so the first two blocks after the broadcast are each seen within 50 ms of their making),
// then doubling, the later ones 300 ms further apart each time, about 20 s in all.
export const AWAIT_INTENT_LOOKS = 14;
export const AWAIT_INTENT_STEADY_LOOKS = 4;

// The id of the owner's newest intent with this file root, asked up to AWAIT_INTENT_LOOKS times. A finished
// intent (finalised, terminated, expired, settled) is never the one just created: the owner may
// have stored the same bytes before, and until the new intent lands the list holds only that
// one, whose id would send this run's shards, commit and finalisation to the old deal.
// With `createTxHash`, the creation's block result is read whenever the intent is not listed
// yet: a creation the chain refused in its block never lands, and its code and log are the
// answer rather than a wait that ends in "intent not found".
export async function awaitIntentId(
  api: Pick<UploadGateway, "listUserIntents" | "getTxResult">,
  owner: string,
  fileRoot: string,
  signal?: AbortSignal | null,
  createTxHash = "",
): Promise<string | null> {
  for (let attempt = 1; attempt <= AWAIT_INTENT_LOOKS; attempt++) {
    throwIfAborted(signal);
    try {
      const first = intentsWithRoot(await api.listUserIntents(owner, { signal: signal ?? null }), fileRoot).filter((i) => !isFinishedIntentStatus(i.status))[0];
      const id = first ? text(first.intent_id) || text(first.intentId) : "";
      if (id !== "") return id;
    } catch (err) {
      if (isAbortError(err)) throw err;
    }
    const outcome = await readTxBlockResult(api, createTxHash, signal);
    if (outcome && outcome.code !== 0) throw txRefusedError("create_intent", outcome);
    await sleep(pollDelay(attempt, 300 * attempt, AWAIT_INTENT_STEADY_LOOKS), signal);
  }
  return null;
}

// A non-negative wei amount as canonical decimal text.
export function weiString(value: unknown, label: string): string {
  if (typeof value === "bigint") {
    if (value < 0n) throw withFault(new ApiError(`${label} cannot be negative`, { code: "invalid_amount" }), { id: "invalid_amount", values: { label } });
    return value.toString();
  }
  const raw = typeof value === "string" ? value.trim() : typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? String(value) : undefined;
  if (raw !== undefined && /^[0-9]+$/.test(raw)) return BigInt(raw).toString();
  throw withFault(new ApiError(`${label} is not a whole wei amount: ${String(value).slice(0, 40)}`, { code: "invalid_amount" }), { id: "invalid_amount", values: { label } });
}

export interface CreateIntentInput {
  api: UploadGateway;
  // Owner address, hex.
  master: string;
  fileName: string;
  plan: UploadPlan;
  encryption?: { dataKey: Uint8Array; nonceBase: Uint8Array };
  durationSeconds: number;
  deadlineUnix: number;
  collectionId?: string;
  contentType?: string;
  descriptionIntentId?: string;
  sessionId?: string;
  // The executor with its time limit (`timedExecutor`).
  exec: UploadTxExecutor;
  // Whether the executor runs `beforeBroadcast` itself (the upload queue's does); when it does
  // not, the adoption check runs right before the executor is called.
  executorRunsBeforeBroadcast: boolean;
  // The required storage fee (`quoteRequiredFee`); `fresh` asks for new fee parameters.
  quoteFee: (fresh: boolean) => Promise<unknown>;
  // The owner's newest intent with the plan's file root that the run can continue, or null.
  findContinuable: () => Promise<ResumeTarget | null>;
  // The stored shard state of a target; empty on failure.
  readStoredShards: (target: ResumeTarget) => Promise<StoredShardState>;
  writeResume: ResumeRecordWriter;
  progress: UploadProgressSink;
  envelopes: KeyEnvelopeOptions;
  reconcile?: ReconcileOptions;
  signal?: AbortSignal | null;
}

export interface CreatedIntent {
  intentId: string;
  lockedFee: string;
  // Creation first, then the key envelopes.
  txHashes: string[];
  adopted: boolean;
  stored: StoredShardState;
}

function emptyStored(): StoredShardState {
  return { doneSegments: [], settledSlots: new Map() };
}

// `ownBroadcast`: this run signed a creation transaction before the intent showed up, so the
// intent is this run's own and nothing else wrote its key envelopes; a private one gets them
// here, or its data key would be lost with the run.
async function adoptTarget(input: CreateIntentInput, target: ResumeTarget, txHashes: string[], ownBroadcast: boolean): Promise<CreatedIntent> {
  const lockedFee = weiString(target.lockedFee, "lockedFee");
  input.progress.update({ stage: "creating_intent", intentId: target.intentId });
  if (ownBroadcast && input.encryption) {
    txHashes.push(...(await writeKeyEnvelopes(input.api, target.intentId, input.master, input.encryption.dataKey, input.exec, input.envelopes, input.signal)));
  }
  let stored = emptyStored();
  try {
    stored = await input.readStoredShards(target);
  } catch (err) {
    if (isAbortError(err)) throw err;
  }
  await input.writeResume({ intentId: target.intentId, committedSegments: stored.doneSegments });
  return { intentId: target.intentId, lockedFee, txHashes, adopted: true, stored };
}

function createIntentMessage(input: CreateIntentInput, fileName: string, lockedFee: string) {
  const { plan } = input;
  const record: CreateIntentRecord = {
    master: input.master,
    fileName,
    fileRoot: plan.fileRoot,
    fileSize: plan.cipherLength,
    lockedFee,
    segmentSize: plan.segmentSize,
    segmentRoots: plan.segmentRoots,
    shardHashes: plan.shardHashes,
    durationSeconds: input.durationSeconds,
    deadlineUnix: input.deadlineUnix,
  };
  if (input.encryption) {
    record.encryption = { keyHash: plan.keyHash, nonceBase64: bytesToBase64(input.encryption.nonceBase) };
  }
  if (input.collectionId) record.collectionId = input.collectionId;
  if (input.sessionId) record.sessionId = input.sessionId;
  return msgCreateIntent(record);
}

// Creates the run's intent (or adopts one that already landed) and, for a new private intent,
// writes its key envelopes.
export async function createUploadIntent(input: CreateIntentInput): Promise<CreatedIntent> {
  const { signal } = input;
  throwIfAborted(signal);
  let lockedFee = weiString(await input.quoteFee(false), "lockedFee");
  input.progress.update({ stage: "creating_intent" });
  const fileName = input.encryption ? await encryptIntentName(input.fileName, input.encryption.dataKey, input.plan.fileRoot) : input.fileName;
  await input.writeResume({ intentId: "", committedSegments: [] });

  const txHashes: string[] = [];
  const adoptIfLanded = async () => {
    const target = await input.findContinuable();
    if (target) throw new AdoptedIntentError(target);
  };
  let timeouts = 0;
  let signedBefore = false;
  let createHash = "";
  // The creation's gas grows with the chain's state (it reads the miners' records), so the
  // formula's limit can fall short on a large network: a creation that ran out of gas is sent
  // once more with a raised limit, as the commits and the finalisation are.
  let gas = sentGasLimit(createIntentGasLimit(input.plan.segmentRoots.length));
  let raised = false;
  const raiseAfter = (err: unknown): boolean => {
    const refusal = raised ? undefined : blockResultOfError(err);
    if (!refusal || !isOutOfGasResult(refusal)) return false;
    const next = raisedGasLimit(refusal.gasWanted || gas, refusal.gasUsed);
    if (next === undefined) return false;
    gas = next;
    raised = true;
    return true;
  };
  let intentId: string | null = null;
  send: for (;;) {
    for (let pass = 0; ; pass++) {
      throwIfAborted(signal);
      const message = createIntentMessage(input, fileName, lockedFee);
      let signedHash = "";
      let recordWrite: Promise<void> = Promise.resolve();
      const options: UploadTxOptions = {
        memo: MEMO_UPLOAD,
        gas,
        beforeBroadcast: adoptIfLanded,
        onSignedTx: (hash) => {
          signedHash = hash;
          recordWrite = input.writeResume({ intentId: "", committedSegments: [], createTxHash: hash }).catch(() => undefined);
        },
      };
      try {
        // An executor that does not run the hook would otherwise sign a second intent after a
        // broadcast whose first one landed late.
        if (!input.executorRunsBeforeBroadcast) await adoptIfLanded();
        const result = await input.exec([message], options);
        const refusal = broadcastRefusalOf(result, gas);
        if (refusal) throw txRefusedError("create_intent", refusal);
        createHash = txHashOf(result) || signedHash;
        txHashes.push(txHashOf(result));
        break;
      } catch (err) {
        if (err instanceof AdoptedIntentError) return adoptTarget(input, err.target, txHashes, signedBefore);
        if (isAbortError(err)) throw err;
        if (raiseAfter(err)) continue;
        if (pass < 2 && /quote/i.test(errorMessage(err))) {
          lockedFee = weiString(await input.quoteFee(true), "lockedFee");
          continue;
        }
        if (signedHash === "" || !isBroadcastOutcomeUnknown(err)) throw err;
        await recordWrite;
        if (await reconcileCreateBroadcast(input.api, signedHash, signal, input.reconcile)) {
          const target = await input.findContinuable();
          if (!target) throw createUnconfirmedError();
          txHashes.push(signedHash);
          return adoptTarget(input, target, txHashes, true);
        }
        signedBefore = true;
        timeouts++;
        if (timeouts >= 2) throw withFault(new ApiError("create broadcast timed out again; try again later", { kind: "timeout", code: "timeout", retryable: true }), { id: "create_timeouts" });
      }
    }
    try {
      intentId = await awaitIntentId(input.api, input.master, input.plan.fileRoot, signal, createHash);
      break;
    } catch (err) {
      // Refused in its block for want of gas: never landed, so sent again.
      if (!isAbortError(err) && raiseAfter(err)) continue send;
      throw err;
    }
  }
  if (!intentId) throw new Error("intent not found after broadcast");
  if (input.encryption) {
    txHashes.push(...(await writeKeyEnvelopes(input.api, intentId, input.master, input.encryption.dataKey, input.exec, input.envelopes, signal)));
  }
  await input.writeResume({ intentId, committedSegments: [] });
  return { intentId, lockedFee, txHashes, adopted: false, stored: emptyStored() };
}
