// The prepaid sessions of one wallet's upload queue: one session per submitted batch, opened
// when the batch's first task needs it, found again after a crash by the marker and the
// session's client reference, and closed once every task of the batch has finished or failed
// and the session has no open intent, so that the chain refunds what was not spent.
import { UPLOAD_ERROR_FUNDS, UploadFundsExceededError, errorText } from "./errors";
import type { PendingUploadSession } from "./pendingSessions";
import { readPendingUploadSessions, writePendingUploadSessions } from "./pendingSessions";
import type { QueueStorage, UploadQueueStore } from "./store";
import type { UploadTask } from "./task";
import { isFinishedStatus, nowUnix } from "./task";
import type { UploadSessionView } from "./uploadSessionViews";
import { sameSessionId, sessionsOf } from "./uploadSessionViews";
import { withTimeout } from "./withTimeout";
import { sleep as waitFor } from "../../lib/async";

export const DEFAULT_SESSION_TIMEOUT_MS = 120_000;
// A marker that has found no session for this long is given up.
export const PENDING_SESSION_GRACE_SECONDS = 180;
const SETTLE_POLLS = 6;
const POLL_INTERVAL_MS = 1_000;
const ENDED_SESSION_STATUSES = ["closed", "expired", "cancelled"];
const CHAIN_REFUSAL = /create upload session failed \(code \d+\)/;

export interface SessionCreationRequest {
  batchId: string;
  agentAddress: string;
  feeBudgetWei: string;
  gasBudgetWei: string;
  plannedIntents: number;
}

export interface UploadSessionDeps {
  // The wallet's address: the owner whose sessions are listed.
  owner: string;
  // The wallet's tasks (the host's view of the queue store).
  store: UploadQueueStore;
  listSessions(owner: string): Promise<unknown>;
  createSession?: (request: SessionCreationRequest) => Promise<{ sessionId?: string } | undefined>;
  closeSession?: (sessionId: string) => Promise<unknown>;
  funds?: { balanceWei(address: string): Promise<bigint | string | number | null> };
  // Sets a stored task's session (the runner's `attachSession`, so that a live copy gets it
  // too); by default the store's copy is updated.
  attachSession?: (taskId: string, sessionId: string) => Promise<void>;
  // The runner's live copy of a task, which wins over the stored one.
  liveTask?: (taskId: string) => UploadTask | undefined;
  onSessionSettled?: (session: UploadSessionView) => void;
  storage?: QueueStorage;
  clock?: () => number;
  sessionTimeoutMs?: number;
  sleep?: (ms: number) => Promise<void>;
}

function wei(text: string): bigint {
  const t = text.trim();
  return /^\d+$/.test(t) ? BigInt(t) : 0n;
}

function balanceOf(value: bigint | string | number | null): bigint | null {
  if (value === null) return null;
  if (typeof value === "bigint") return value;
  if (typeof value === "number") return Number.isFinite(value) ? BigInt(Math.trunc(value)) : null;
  return /^\d+$/.test(value.trim()) ? BigInt(value.trim()) : null;
}

// The batch a task opens its session for: its batch, or the task alone.
export function sessionKeyOf(task: Pick<UploadTask, "batchId" | "id">): string {
  return task.batchId || `task_${task.id}`;
}

export class UploadSessionCoordinator {
  private readonly sessionPromises = new Map<string, Promise<string>>();
  private creationTail: Promise<unknown> = Promise.resolve();
  private readonly settledSessions = new Set<string>();
  private readonly closedSessions = new Set<string>();
  private readonly settlementChecks = new Set<string>();

  constructor(private readonly deps: UploadSessionDeps) {}

  private now(): number {
    return this.deps.clock?.() ?? nowUnix();
  }

  // Every wallet's markers, as the document holds them; writes start from these, so that one
  // wallet's host never drops another's.
  private markers(): PendingUploadSession[] {
    return readPendingUploadSessions(this.deps.storage);
  }

  // The markers of this wallet: those it wrote, and ownerless ones (earlier versions) whose
  // batch is one of its tasks'. Another wallet's marker is never adopted or given up here: its
  // sessions are not in this owner's listing, so it would look lost after 180 s.
  private async ownMarkers(): Promise<PendingUploadSession[]> {
    const owner = this.deps.owner.toLowerCase();
    const all = this.markers();
    if (all.every((m) => typeof m.owner === "string" && m.owner !== "")) return all.filter((m) => m.owner!.toLowerCase() === owner);
    const keys = new Set((await this.deps.store.list()).map(sessionKeyOf));
    return all.filter((m) => (typeof m.owner === "string" && m.owner !== "" ? m.owner.toLowerCase() === owner : keys.has(m.batchId)));
  }

  private writeMarkers(markers: readonly PendingUploadSession[]): boolean {
    return writePendingUploadSessions(markers, this.deps.storage);
  }

  private forgetMarker(key: string): void {
    const markers = this.markers();
    const kept = markers.filter((m) => m.batchId !== key);
    if (kept.length !== markers.length) this.writeMarkers(kept);
  }

  // The stored tasks of one session key. A task without batch is the only task of its key:
  // "same batch" must not mean every other task that has no batch either.
  private async tasksOfKey(key: string): Promise<UploadTask[]> {
    return (await this.deps.store.list()).filter((t) => sessionKeyOf(t) === key);
  }

  private async attach(taskId: string, sessionId: string): Promise<void> {
    if (this.deps.attachSession) return this.deps.attachSession(taskId, sessionId);
    const task = await this.deps.store.get(taskId);
    if (task && task.sessionId !== sessionId) await this.deps.store.put({ ...task, sessionId });
  }

  // Gives every stored task of the batch that has no session this one, and forgets the marker.
  async adoptSession(batchId: string, sessionId: string): Promise<void> {
    for (const task of await this.tasksOfKey(batchId)) if (!task.sessionId) await this.attach(task.id, sessionId);
    this.forgetMarker(batchId);
  }

  async reconcilePendingSessions(): Promise<boolean> {
    return (await this.reconcile()) !== undefined;
  }

  // The sessions adopted, by batch; undefined when the gateway could not be asked.
  private async reconcile(): Promise<Map<string, string> | undefined> {
    const adopted = new Map<string, string>();
    const markers = await this.ownMarkers();
    if (markers.length === 0) return adopted;
    let sessions: UploadSessionView[];
    try {
      sessions = sessionsOf(await this.deps.listSessions(this.deps.owner));
    } catch {
      return undefined;
    }
    const collected = new Set((await this.deps.store.list()).map((t) => t.sessionId).filter((id) => id !== ""));
    for (const marker of markers) {
      if (marker.sessionId) {
        await this.adoptSession(marker.batchId, marker.sessionId);
        adopted.set(marker.batchId, marker.sessionId);
        continue;
      }
      // A session that has ended takes no intent: adopting it would leave the batch unable to
      // upload, where forgetting the marker lets the next attempt open a new one.
      const found = sessions.find((s) => s.client_ref === marker.batchId && !collected.has(s.session_id) && !ENDED_SESSION_STATUSES.includes(String(s.status)));
      if (found) {
        collected.add(found.session_id);
        await this.adoptSession(marker.batchId, found.session_id);
        adopted.set(marker.batchId, found.session_id);
      } else if (this.now() - Number(marker.startedAtUnix) > PENDING_SESSION_GRACE_SECONDS) {
        this.forgetMarker(marker.batchId);
      }
    }
    return adopted;
  }

  // The session a task without intent spends from; empty when the upload runs without one.
  // Sets the task's `sessionId` when one is found.
  async ensureSession(task: UploadTask): Promise<string> {
    if (task.sessionId) return task.sessionId;
    const key = sessionKeyOf(task);
    if (!this.deps.createSession || (task.sessionFeeBudgetWei === "" && task.sessionGasBudgetWei === "")) return "";
    let creation = this.sessionPromises.get(key);
    if (!creation) {
      // Openings run one at a time, each after the previous one however it ended.
      creation = this.creationTail.then(() => this.open(task, key));
      this.creationTail = creation.catch(() => undefined);
      this.sessionPromises.set(key, creation);
      const remembered = creation;
      creation.catch(() => {
        if (this.sessionPromises.get(key) === remembered) this.sessionPromises.delete(key);
      });
    }
    const sessionId = await creation;
    task.sessionId = sessionId;
    return sessionId;
  }

  private async open(task: UploadTask, key: string): Promise<string> {
    if (this.markers().some((m) => m.batchId === key)) {
      const adopted = await this.reconcile();
      if (adopted === undefined) throw new Error("upload session recovery requires the gateway");
      const found = adopted.get(key);
      if (found) return found;
      const marker = this.markers().find((m) => m.batchId === key);
      if (marker) {
        if (this.now() - Number(marker.startedAtUnix) <= PENDING_SESSION_GRACE_SECONDS) throw new Error("upload session recovery is pending");
        this.forgetMarker(key);
      }
    }

    const total = wei(task.sessionFeeBudgetWei) + wei(task.sessionGasBudgetWei);
    if (this.deps.funds && total > 0n) {
      let balance: bigint | null = null;
      try {
        balance = balanceOf(await this.deps.funds.balanceWei(task.master || this.deps.owner));
      } catch {
        balance = null;
      }
      if (balance !== null && balance < total) throw new UploadFundsExceededError(UPLOAD_ERROR_FUNDS);
    }

    const marker: PendingUploadSession = {
      batchId: key,
      agentAddress: task.agentAddress,
      feeBudgetWei: task.sessionFeeBudgetWei,
      gasBudgetWei: task.sessionGasBudgetWei,
      plannedIntents: Math.max(1, Math.trunc(task.sessionPlannedIntents) || 1),
      startedAtUnix: this.now(),
      owner: this.deps.owner.toLowerCase(),
    };
    if (!this.writeMarkers([...this.markers().filter((m) => m.batchId !== key), marker])) {
      throw new Error("cannot persist the prepaid session marker");
    }

    let answer: { sessionId?: string } | undefined;
    try {
      answer = await withTimeout(
        this.deps.createSession!({
          batchId: key,
          agentAddress: marker.agentAddress,
          feeBudgetWei: marker.feeBudgetWei,
          gasBudgetWei: marker.gasBudgetWei,
          plannedIntents: marker.plannedIntents,
        }),
        this.deps.sessionTimeoutMs ?? DEFAULT_SESSION_TIMEOUT_MS,
        "upload session creation timed out",
      );
    } catch (error) {
      // The chain refused the opening: nothing to find later. Any other failure may have opened
      // it, so the marker stays for the reconciliation.
      if (CHAIN_REFUSAL.test(errorText(error))) this.forgetMarker(key);
      throw error;
    }
    const sessionId = typeof answer?.sessionId === "string" ? answer.sessionId : "";
    if (sessionId === "") throw new Error("upload session was not created");

    this.writeMarkers(this.markers().map((m) => (m.batchId === key ? { ...m, sessionId } : m)));
    for (const sibling of await this.tasksOfKey(key)) if (!sibling.sessionId) await this.attach(sibling.id, sessionId);
    this.forgetMarker(key);
    return sessionId;
  }

  private async listedSession(sessionId: string): Promise<UploadSessionView | undefined> {
    return sessionsOf(await this.deps.listSessions(this.deps.owner)).find((s) => sameSessionId(s.session_id, sessionId));
  }

  // Closes the session once its tasks have all finished or failed and it has no open intent,
  // then waits (6 looks, 1 s apart) to see it closed; a session not seen closed is checked
  // again at the next call.
  async notifySessionSettled(sessionId: string): Promise<void> {
    if (sessionId === "" || this.settledSessions.has(sessionId) || this.settlementChecks.has(sessionId)) return;
    this.settlementChecks.add(sessionId);
    try {
      const tasks = (await this.deps.store.list()).filter((t) => t.sessionId === sessionId).map((t) => this.deps.liveTask?.(t.id) ?? t);
      if (tasks.length === 0 || tasks.some((t) => !isFinishedStatus(t.status) && t.status !== "failed")) return;
      if (this.deps.closeSession && !this.closedSessions.has(sessionId)) {
        let view: UploadSessionView | undefined;
        try {
          view = await this.listedSession(sessionId);
        } catch {
          return;
        }
        if (view && view.status !== "closed" && Number(view.open_intents) === 0) {
          this.closedSessions.add(sessionId);
          try {
            await this.deps.closeSession(sessionId);
          } catch {
            this.closedSessions.delete(sessionId);
            return;
          }
        }
      }
      const sleep = this.deps.sleep ?? ((ms: number) => waitFor(ms));
      for (let poll = 0; poll < SETTLE_POLLS; poll++) {
        if (poll > 0) await sleep(POLL_INTERVAL_MS);
        let view: UploadSessionView | undefined;
        try {
          view = await this.listedSession(sessionId);
        } catch {
          continue;
        }
        if (view?.status === "closed") {
          this.settledSessions.add(sessionId);
          try {
            this.deps.onSessionSettled?.(view);
          } catch {
            // A listener's failure does not undo the settlement.
          }
          return;
        }
      }
    } finally {
      this.settlementChecks.delete(sessionId);
    }
  }

  // The settlement check of every session on the wallet's tasks (after each run of the queue).
  async sweepSessionSettlements(): Promise<void> {
    const ids = new Set((await this.deps.store.list()).map((t) => t.sessionId).filter((id) => id !== ""));
    await Promise.all([...ids].map((id) => this.notifySessionSettled(id).catch(() => undefined)));
  }
}
