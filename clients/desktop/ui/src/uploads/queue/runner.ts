// The upload queue runner: drives one store's upload tasks through their life. It picks up to
// three active tasks at a time, asks the chain where each intent stands, decides the next step,
// runs the upload, turns progress into task updates, retries or fails on errors, terminates
// intents whose deadline is near or whose user asked to stop, and drops finished tasks after a
// day. Files, wallets and the gateway reach it only through the adapters it is given.
import { CHAIN_CLOSED_STATUSES, decideUploadAction, deadlineIsClose } from "./decisions";
import {
  AgentKeyUnavailableError,
  UPLOAD_ERROR_AGENT_ALLOWANCE,
  UPLOAD_ERROR_AGENT_KEY,
  UPLOAD_ERROR_FUNDS,
  UPLOAD_ERROR_SOURCE_CHANGED,
  UploadDeadlineExceededError,
  UploadPausedError,
  UploadStopRequestedError,
  errorText,
  isAgentAllowanceError,
  isInsufficientFundsError,
  isRetryableUploadError,
  isSourceChangedError,
} from "./errors";
import { mergeEndpoints, mergeTransports } from "../../chain/connectionInfo";
import type { UploadQueueStore } from "./store";
import type { UploadStatus, UploadTask } from "./task";
import { MAX_CONCURRENT_UPLOADS, UPLOAD_RETENTION_SECONDS, cloneTask, isActiveStatus, isFinishedStatus, nowUnix } from "./task";
import { saidCodeOf } from "../../lib/saidCode";
import { DEFAULT_SEGMENT_SIZE } from "../../lib/storageGeometry";

// The plaintext segment size the upload engine reads with unless it asks for another.

export interface ChainIntentState {
  status: string | null;
  deadlineUnix: number;
  // −1 when unknown.
  committedSegments: number;
}

export interface TerminateResult {
  ok: boolean;
  reason?: string;
  retryable?: boolean;
}

export interface QueueChainAdapter {
  state(intentId: string): Promise<ChainIntentState | null>;
  terminate(task: UploadTask, reason: string): Promise<TerminateResult>;
  appendToCollection?: (task: UploadTask) => Promise<boolean>;
}

export interface QueueSourceAdapter {
  isReady(task: UploadTask): boolean | Promise<boolean>;
  // `into`, when given, is a buffer of the engine's the source may fill and answer.
  readSegment(task: UploadTask, index: number, size: number, into?: Uint8Array<ArrayBuffer>): Promise<Uint8Array>;
  discard?: (task: UploadTask) => void | Promise<void>;
}

// What the upload engine reports as it goes; every field is optional.
export interface QueueProgressDetail {
  stage?: string;
  intentId?: string;
  segmentsDone?: number;
  segmentsTotal?: number;
  bytesDone?: number;
  bytesTotal?: number;
  deadlineUnix?: number;
  transports?: readonly string[];
  endpoints?: readonly string[];
}

export interface QueueUploadOptions {
  signal: AbortSignal;
  readSegment(index: number, size?: number, into?: Uint8Array<ArrayBuffer>): Promise<Uint8Array>;
  // Also the engine's stop signal: it throws when the upload must end.
  onProgress(detail: QueueProgressDetail): Promise<void>;
}

export interface QueueUploaderAdapter {
  upload(task: UploadTask, options: QueueUploadOptions): Promise<unknown>;
}

export interface QueueFundsAdapter {
  balanceWei(address: string): Promise<bigint | string | number | null>;
}

export interface UploadQueueRunnerOptions {
  store: UploadQueueStore;
  chain: QueueChainAdapter;
  source: QueueSourceAdapter;
  uploader: QueueUploaderAdapter;
  funds?: QueueFundsAdapter;
  clock?: () => number;
  onUpdate?: (task: UploadTask) => void;
}

export interface StepResult {
  changed: boolean;
  pending: boolean;
}

const NOTHING: StepResult = { changed: false, pending: false };

// A task whose runs keep failing with retryable errors while it stores no further segment is
// run this many times in a row before it fails with the last error: a miner that died keeps
// failing the same shards, and the person must be told (and can retry once it is back).
export const MAX_STALLED_UPLOAD_RUNS = 5;
const step = (changed: boolean, pending = false): StepResult => ({ changed, pending });

function decimalWei(text: string): bigint | null {
  const t = text.trim();
  return /^\d+$/.test(t) ? BigInt(t) : null;
}

function balanceOf(value: bigint | string | number | null): bigint | null {
  if (value === null || value === undefined) return null;
  if (typeof value === "bigint") return value;
  if (typeof value === "number") return Number.isFinite(value) ? BigInt(Math.trunc(value)) : null;
  return decimalWei(String(value));
}

const larger = (a: number, b: unknown) => (typeof b === "number" && Number.isFinite(b) && b > a ? b : a);

function allSegmentsDone(task: UploadTask, committed: number): boolean {
  return task.segmentsTotal > 0 && (task.segmentsDone >= task.segmentsTotal || committed >= task.segmentsTotal);
}

function sameTask(a: UploadTask, b: UploadTask): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export class UploadQueueRunner {
  private readonly live = new Map<string, UploadTask>();
  private readonly controllers = new Map<string, AbortController>();
  private readonly stalls = new Map<string, { runs: number; segmentsDone: number }>();
  private writeChain: Promise<void> = Promise.resolve();
  private running = false;
  private halted = false;

  constructor(private readonly opts: UploadQueueRunnerOptions) {}

  private now(): number {
    return this.opts.clock?.() ?? nowUnix();
  }

  // The in-memory copy of a task this runner is uploading or has updated.
  liveTask(id: string): UploadTask | undefined {
    const task = this.live.get(id);
    return task ? cloneTask(task) : undefined;
  }

  halt(): void {
    if (this.halted) return;
    this.halted = true;
    for (const controller of this.controllers.values()) controller.abort();
  }

  isHalted(): boolean {
    return this.halted;
  }

  async list(): Promise<UploadTask[]> {
    return this.opts.store.list();
  }

  async listWithLive(): Promise<UploadTask[]> {
    return (await this.opts.store.list()).map((t) => this.liveTask(t.id) ?? t);
  }

  private async current(id: string): Promise<UploadTask | undefined> {
    return this.liveTask(id) ?? (await this.opts.store.get(id));
  }

  private emit(task: UploadTask): void {
    if (this.halted) return;
    try {
      this.opts.onUpdate?.(cloneTask(task));
    } catch {
      // A listener's failure is its own.
    }
  }

  private schedulePersist(id: string): Promise<void> {
    this.writeChain = this.writeChain.then(async () => {
      const task = this.live.get(id);
      if (this.halted || !task) return;
      try {
        await this.opts.store.put(cloneTask(task));
      } catch {
        // The live copy stays right in memory; the next write carries it.
      }
    });
    return this.writeChain;
  }

  private async flush(): Promise<void> {
    await this.writeChain;
  }

  // Applies `change` to the current copy; an unaltered task writes nothing. Answers the new copy.
  private async update(id: string, change: (task: UploadTask) => UploadTask): Promise<UploadTask | undefined> {
    if (this.halted) return undefined;
    const task = await this.current(id);
    if (!task) return undefined;
    const next = change(cloneTask(task));
    if (sameTask(next, task)) return task;
    next.updatedAt = this.now();
    this.live.set(id, cloneTask(next));
    this.emit(next);
    await this.schedulePersist(id);
    return next;
  }

  async recover(): Promise<void> {
    for (const task of await this.opts.store.list()) {
      if (this.halted) return;
      if (this.live.has(task.id)) continue;
      if (task.status !== "creating" && task.status !== "uploading") continue;
      try {
        await this.opts.store.put({ ...task, status: "queued", updatedAt: this.now() });
      } catch {
        // Tried again at the next pass.
      }
    }
  }

  async enqueue(task: UploadTask): Promise<void> {
    await this.opts.store.put(cloneTask(task));
  }

  async attachSession(id: string, sessionId: string): Promise<void> {
    await this.update(id, (t) => (t.sessionId === sessionId ? t : { ...t, sessionId }));
  }

  async attachDescriptionIntent(id: string, intentId: string): Promise<void> {
    await this.update(id, (t) => (t.descriptionIntentId === intentId ? t : { ...t, descriptionIntentId: intentId }));
  }

  // Takes over the intent of a task whose creation reached the chain before its id was recorded.
  async adoptIntent(id: string, intentId: string): Promise<void> {
    await this.update(id, (t) => (t.intentId || isFinishedStatus(t.status) ? t : { ...t, intentId }));
  }

  async pause(id: string): Promise<void> {
    const task = await this.current(id);
    if (!task || isFinishedStatus(task.status) || task.stopRequested) return;
    if (isActiveStatus(task.status)) {
      await this.update(id, (t) => ({ ...t, status: "paused" }));
      this.controllers.get(id)?.abort();
    }
    await this.flush();
  }

  async resume(id: string): Promise<boolean> {
    const task = await this.current(id);
    if (!task || isFinishedStatus(task.status) || task.stopRequested) return false;
    if (await this.opts.source.isReady(task)) {
      await this.update(id, (t) => ({ ...t, status: "queued", stopRequested: false, lastError: "" }));
      return true;
    }
    await this.update(id, (t) => ({ ...t, status: "needs_source", lastError: "source_missing" }));
    return false;
  }

  retry(id: string): Promise<boolean> {
    return this.resume(id);
  }

  async terminate(id: string, reason = "user_stop"): Promise<StepResult> {
    const task = await this.current(id);
    if (!task || isFinishedStatus(task.status)) return NOTHING;
    const controller = this.controllers.get(id);
    if (controller) {
      await this.update(id, (t) => ({ ...t, stopRequested: true }));
      controller.abort();
      return step(true, true);
    }
    return this.terminateNow(task, reason);
  }

  async markTerminated(id: string, reason = "chain_terminated"): Promise<void> {
    const task = await this.current(id);
    if (!task || isFinishedStatus(task.status)) return;
    await this.finishRow(task, "terminated", reason);
  }

  async remove(id: string): Promise<boolean> {
    const task = await this.current(id);
    if (!task || !isFinishedStatus(task.status)) return false;
    await this.discard(task);
    await this.opts.store.remove(id);
    this.live.delete(id);
    return true;
  }

  private async discard(task: UploadTask): Promise<void> {
    try {
      await this.opts.source.discard?.(task);
    } catch {
      // The source is the adapter's to clean up.
    }
  }

  async run(): Promise<StepResult> {
    if (this.running || this.halted) return NOTHING;
    this.running = true;
    try {
      return await this.pass();
    } finally {
      this.running = false;
    }
  }

  private async pass(): Promise<StepResult> {
    await this.recover();
    let changed = false;
    const now = this.now();
    for (const task of await this.opts.store.list()) {
      if (!isFinishedStatus(task.status)) continue;
      const finishedAt = task.completedAt || task.updatedAt;
      if (finishedAt > now - UPLOAD_RETENTION_SECONDS) continue;
      await this.discard(task);
      await this.opts.store.remove(task.id);
      this.live.delete(task.id);
      changed = true;
    }
    for (const task of await this.opts.store.list()) {
      if (this.halted) return step(changed);
      const t = this.liveTask(task.id) ?? task;
      if (isFinishedStatus(t.status) || !t.intentId || !deadlineIsClose(t.deadlineUnix, now)) continue;
      if (await this.deadlineSweep(t)) changed = true;
    }
    for (;;) {
      const active = (await this.listWithLive()).filter((t) => isActiveStatus(t.status)).sort((a, b) => a.createdAt - b.createdAt || a.updatedAt - b.updatedAt);
      if (active.length === 0) return step(changed);
      const batch = active.slice(0, MAX_CONCURRENT_UPLOADS);
      const results = await Promise.all(batch.map((t) => this.advance(t.id).catch(() => step(false, true))));
      if (results.some((r) => r.changed)) changed = true;
      if (this.halted) return step(changed);
      if (results.some((r) => r.pending)) return step(changed, true);
      const fresh = await this.listWithLive();
      if (batch.some((b) => fresh.some((f) => f.id === b.id && isActiveStatus(f.status)))) return step(changed);
    }
  }

  private async readState(intentId: string): Promise<ChainIntentState | null> {
    try {
      const state = await this.opts.chain.state(intentId);
      return state && state.status !== null ? state : null;
    } catch {
      return null;
    }
  }

  private async deadlineSweep(task: UploadTask): Promise<boolean> {
    const state = await this.readState(task.intentId);
    if (!state || state.status === null) return false;
    if (state.status === "finalized") return (await this.finish(task)).changed;
    if ((CHAIN_CLOSED_STATUSES as readonly string[]).includes(state.status)) {
      await this.finishRow(task, "terminated", `chain_${state.status}`);
      return true;
    }
    const deadline = Math.max(task.deadlineUnix, state.deadlineUnix || 0);
    if (!deadlineIsClose(deadline, this.now())) return false;
    if (allSegmentsDone(task, state.committedSegments)) {
      if (isActiveStatus(task.status)) return false;
      await this.update(task.id, (t) => ({ ...t, status: "queued", lastError: "" }));
      return true;
    }
    return (await this.terminateNow(task, "deadline_close")).changed;
  }

  private async advance(id: string): Promise<StepResult> {
    if (this.halted) return NOTHING;
    const task = await this.current(id);
    if (!task || !isActiveStatus(task.status)) return NOTHING;
    const state: ChainIntentState | null = task.intentId ? await this.readState(task.intentId) : { status: "pending", deadlineUnix: 0, committedSegments: -1 };
    if (!state || state.status === null) return step(false, true);
    const deadline = Math.max(task.deadlineUnix, state.deadlineUnix || 0);
    let sourceReady = false;
    try {
      sourceReady = await this.opts.source.isReady(task);
    } catch {
      sourceReady = false;
    }
    const action = decideUploadAction(task, {
      chainStatus: state.status,
      nowUnix: this.now(),
      deadlineUnix: deadline,
      sourceReady,
      segmentsDone: allSegmentsDone(task, state.committedSegments),
    });
    switch (action) {
      case "SKIP":
        return NOTHING;
      case "FINISH":
        return this.finish(task);
      case "MARK_TERMINATED":
        await this.finishRow(task, "terminated", `chain_${state.status}`);
        return step(true);
      case "TERMINATE":
        return this.terminateNow(task, task.stopRequested ? "user_stop" : "deadline_close");
      case "NEEDS_SOURCE":
        await this.update(id, (t) => ({ ...t, status: "needs_source", lastError: "source_missing" }));
        return step(true);
      case "UPLOAD":
        if (!task.intentId && !task.sessionId && (await this.fundsGate(task)) === "blocked") {
          if (task.lastError === UPLOAD_ERROR_FUNDS) return NOTHING;
          await this.update(id, (t) => ({ ...t, lastError: UPLOAD_ERROR_FUNDS }));
          return step(true);
        }
        return this.uploadTask(id, deadline);
    }
  }

  private async fundsGate(task: UploadTask): Promise<"ok" | "blocked" | "unknown"> {
    const own = decimalWei(task.estimatedCostWei);
    if (!this.opts.funds || own === null || own <= 0n) return "ok";
    let balance: bigint | null;
    try {
      balance = balanceOf(await this.opts.funds.balanceWei(task.master));
    } catch {
      return "unknown";
    }
    if (balance === null) return "unknown";
    const owner = task.master.toLowerCase();
    let sum = 0n;
    for (const t of await this.listWithLive()) {
      if (!isActiveStatus(t.status) || t.master.toLowerCase() !== owner || t.intentId || t.sessionId) continue;
      sum += decimalWei(t.estimatedCostWei) ?? 0n;
    }
    return balance < sum + sum / 20n ? "blocked" : "ok";
  }

  private async uploadTask(id: string, deadline: number): Promise<StepResult> {
    // The last run's error stays on the task while it runs again: the list says why it retries.
    const started = await this.update(id, (t) => (!isActiveStatus(t.status) || t.stopRequested ? t : { ...t, status: "uploading", attempt: t.attempt + 1 }));
    if (!started || started.status !== "uploading") return NOTHING;
    this.live.set(id, cloneTask(started));
    const controller = new AbortController();
    this.controllers.set(id, controller);
    try {
      try {
        await this.opts.uploader.upload(cloneTask(started), {
          signal: controller.signal,
          readSegment: async (index, size = DEFAULT_SEGMENT_SIZE, into) => {
            const task = this.live.get(id) ?? started;
            return into ? this.opts.source.readSegment(cloneTask(task), index, size, into) : this.opts.source.readSegment(cloneTask(task), index, size);
          },
          onProgress: (detail) => this.progress(id, detail, deadline),
        });
      } catch (error) {
        await this.flush();
        if (this.halted) return NOTHING;
        return await this.uploadFailed(this.liveTask(id) ?? started, error);
      }
      await this.flush();
      if (this.halted) return NOTHING;
      const task = this.liveTask(id);
      if (!task) return NOTHING;
      if (task.stopRequested) await this.terminateNow(task, "user_stop");
      else if (task.status === "uploading") await this.finish(task);
      return step(true);
    } finally {
      if (this.controllers.get(id) === controller) this.controllers.delete(id);
      this.live.delete(id);
    }
  }

  private async uploadFailed(task: UploadTask, error: unknown): Promise<StepResult> {
    const name = error !== null && typeof error === "object" ? (error as { name?: unknown }).name : undefined;
    if (task.stopRequested && !isFinishedStatus(task.status)) return this.terminateNow(task, "user_stop");
    if (error instanceof UploadPausedError || name === "UploadPausedError" || name === "AbortError") {
      if (task.status === "paused") return step(true);
      if (task.status === "uploading") await this.update(task.id, (t) => ({ ...t, status: "queued" }));
      return step(true, true);
    }
    if (error instanceof UploadStopRequestedError || name === "UploadStopRequestedError") return this.terminateNow(task, "user_stop");
    if (error instanceof UploadDeadlineExceededError || name === "UploadDeadlineExceededError") return this.terminateNow(task, "deadline_close");
    if (name === "UploadResumeError" && (error as { reason?: unknown }).reason === "key_unavailable") return this.terminateNow(task, "no_envelope");
    return this.failOrRetry(task, error);
  }

  private async failOrRetry(task: UploadTask, error: unknown): Promise<StepResult> {
    const code = isAgentAllowanceError(error)
      ? UPLOAD_ERROR_AGENT_ALLOWANCE
      : error instanceof AgentKeyUnavailableError || (error as { name?: unknown } | null)?.name === "AgentKeyUnavailableError"
        ? UPLOAD_ERROR_AGENT_KEY
        : isInsufficientFundsError(error)
          ? UPLOAD_ERROR_FUNDS
          : isSourceChangedError(error)
            ? UPLOAD_ERROR_SOURCE_CHANGED
            : (saidCodeOf(error) ?? errorText(error));
    if (isRetryableUploadError(error) && this.stalledRun(task) < MAX_STALLED_UPLOAD_RUNS) {
      await this.update(task.id, (t) => (t.status === "uploading" ? { ...t, status: "queued", lastError: code } : t));
      return step(true, true);
    }
    this.stalls.delete(task.id);
    await this.update(task.id, (t) => (isFinishedStatus(t.status) ? t : { ...t, status: "failed", lastError: code }));
    return step(true);
  }

  // Counts a failed run of `task`: the runs in a row that stored no segment more than the one
  // before them (kept for this page's life; a retry by the person starts the count again).
  private stalledRun(task: UploadTask): number {
    const seen = this.stalls.get(task.id);
    const runs = seen && task.segmentsDone <= seen.segmentsDone ? seen.runs + 1 : 1;
    this.stalls.set(task.id, { runs, segmentsDone: task.segmentsDone });
    return runs;
  }

  private async progress(id: string, detail: QueueProgressDetail, deadline: number): Promise<void> {
    const old = this.live.get(id);
    if (this.halted || !old) throw new UploadPausedError();
    const next = cloneTask(old);
    if (typeof detail.stage === "string" && detail.stage) next.stage = detail.stage;
    if (typeof detail.intentId === "string" && detail.intentId) next.intentId = detail.intentId;
    next.segmentsDone = larger(old.segmentsDone, detail.segmentsDone);
    next.segmentsTotal = larger(old.segmentsTotal, detail.segmentsTotal);
    next.bytesDone = larger(old.bytesDone, detail.bytesDone);
    next.bytesTotal = larger(old.bytesTotal, detail.bytesTotal);
    next.deadlineUnix = larger(old.deadlineUnix, detail.deadlineUnix);
    if (detail.transports || old.transports) next.transports = mergeTransports(old.transports, detail.transports);
    if (detail.endpoints || old.endpoints) next.endpoints = mergeEndpoints(old.endpoints, detail.endpoints);
    next.updatedAt = this.now();
    if (next.bytesTotal > 0 && next.bytesDone > next.bytesTotal) next.bytesDone = next.bytesTotal;
    this.live.set(id, cloneTask(next));
    this.emit(next);
    await this.schedulePersist(id);
    if (next.stopRequested) throw new UploadStopRequestedError();
    if (next.status !== "uploading") throw new UploadPausedError();
    if (deadlineIsClose(deadline, this.now()) && !allSegmentsDone(next, -1)) throw new UploadDeadlineExceededError();
  }

  private async finish(task: UploadTask): Promise<StepResult> {
    const current = await this.current(task.id);
    if (!current || isFinishedStatus(current.status)) return NOTHING;
    let code = "";
    if (current.collectionId && this.opts.chain.appendToCollection) {
      try {
        if (!(await this.opts.chain.appendToCollection(cloneTask(current)))) code = "collection_append_failed";
      } catch {
        code = "collection_append_failed";
      }
    }
    await this.finishRow(current, "completed", code);
    return step(true);
  }

  private async finishRow(task: UploadTask, status: UploadStatus, code: string): Promise<void> {
    if (this.halted) return;
    const now = this.now();
    const row = cloneTask(task);
    row.status = status;
    row.completedAt = now;
    row.updatedAt = now;
    row.stopRequested = false;
    row.lastError = code;
    if (status === "completed" && row.segmentsTotal > 0) row.segmentsDone = row.segmentsTotal;
    this.live.delete(task.id);
    await this.flush();
    try {
      await this.opts.store.put(row);
    } catch {
      // Finished in memory; the next pass reads the store again.
    }
    this.emit(row);
    await this.discard(row);
  }

  private async terminateNow(task: UploadTask, reason: string): Promise<StepResult> {
    if (this.halted) return NOTHING;
    if (!task.intentId) {
      await this.finishRow(task, "terminated", reason);
      return step(true);
    }
    let result: TerminateResult;
    try {
      result = await this.opts.chain.terminate(cloneTask(task), reason);
    } catch (error) {
      result = { ok: false, reason: errorText(error), retryable: isRetryableUploadError(error) };
    }
    if (result.ok) {
      await this.finishRow((await this.current(task.id)) ?? task, "terminated", reason);
      return step(true);
    }
    const code = (result.reason ?? "").trim() || "terminate_failed";
    const retry = result.retryable !== false;
    const current = (await this.current(task.id)) ?? task;
    if (isFinishedStatus(current.status)) return NOTHING;
    await this.update(task.id, (t) => (retry ? { ...t, status: "queued", lastError: code } : { ...t, status: "failed", lastError: code, stopRequested: false }));
    return step(true, retry);
  }
}
