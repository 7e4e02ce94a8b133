// A few workers of one script serving requests told apart by id: a request goes to a free worker,
// a new one is started only while every running worker is busy and fewer than the wanted number
// run, else it queues on the least busy. A worker that fails fails the requests it held and is
// dropped; the next request starts another. A worker idle for `idleMs` is stopped, and one that
// took `retireAfter` requests, or whose answers carried `retireAfterBytes` bytes, takes no more
// and is stopped once it answered what it has: a worker's heap holds what its requests left
// (bodies read, shards made, texts written) until a collection that a worker rarely runs in time,
// growing by a few times the bytes it handles; a fresh worker starts with none, but pays its
// start and its first request's compiling again.

export interface Lane {
  worker: Worker;
  busy: number;
  // Requests it was sent.
  served: number;
  // Bytes its answers carried (`bytesOf`).
  answeredBytes: number;
  // The stop of an idle worker, set while it has nothing to do.
  idleTimer?: ReturnType<typeof setTimeout>;
}

// How long a worker with nothing to do lives on.
export const WORKER_IDLE_MS = 5_000;

interface Waiting<T> {
  lane: Lane;
  resolve(value: T): void;
  reject(error: Error): void;
}

export interface WorkerLanesOptions<T> {
  start(): Worker;
  // How many workers may run.
  size(): number;
  // The value of a reply; throws for an error reply or one without a value.
  read(reply: Record<string, unknown>): T;
  // The rejection text of the requests a failed worker held.
  failedText: string;
  onWorkerError?(): void;
  // How long an idle worker lives on (WORKER_IDLE_MS when absent).
  idleMs?: number;
  // How many requests a worker takes before it is stopped (no limit when absent).
  retireAfter?: number;
  // How many bytes a worker's answers carry before it is stopped (no limit when absent), each
  // answer's bytes as `bytesOf` counts them: a budget that holds for small and large requests
  // alike, where a count of requests retires a worker of small ones far too early.
  retireAfterBytes?: number;
  bytesOf?(value: T): number;
}

export class WorkerLanes<T> {
  private lanes: Lane[] = [];
  // Workers that take no more requests, stopped once they answered what they have.
  private retiring: Lane[] = [];
  private nextId = 0;
  private readonly pending = new Map<number, Waiting<T>>();

  constructor(private readonly options: WorkerLanesOptions<T>) {}

  // The lane for the next request; throws what starting a worker threw when none can serve.
  pick(): Lane {
    let best: Lane | null = null;
    for (const lane of this.lanes) if (best === null || lane.busy < best.busy) best = lane;
    if (best !== null && (best.busy === 0 || this.lanes.length >= this.options.size())) return best;
    try {
      return this.start();
    } catch (error) {
      if (best !== null) return best;
      throw error;
    }
  }

  // Posts `message` with a fresh `id` on `lane`; throws (nothing pending) when posting does.
  // When `signal` aborts before the reply, `{ id, cancel: true }` follows on the same lane; the
  // request still ends with the worker's reply (which then tells of the abort).
  send(lane: Lane, message: Record<string, unknown>, transfer: Transferable[], signal?: AbortSignal | null): Promise<T> {
    return this.post(lane, message, transfer, signal ?? null, true);
  }

  // send(), the request counted towards the lane's retirement when `counted`.
  private post(lane: Lane, message: Record<string, unknown>, transfer: Transferable[], signal: AbortSignal | null, counted: boolean): Promise<T> {
    const id = ++this.nextId;
    const answer = new Promise<T>((resolve, reject) => this.pending.set(id, { lane, resolve, reject }));
    this.keep(lane);
    lane.busy += 1;
    try {
      lane.worker.postMessage({ ...message, id }, transfer);
    } catch (error) {
      this.pending.delete(id);
      lane.busy -= 1;
      this.idle(lane);
      throw error;
    }
    if (counted) lane.served += 1;
    const limit = this.options.retireAfter;
    if (limit !== undefined && lane.served >= limit) this.retire(lane);
    if (!signal) return answer;
    const cancel = () => {
      if (!this.pending.has(id)) return;
      try {
        lane.worker.postMessage({ id, cancel: true }, []);
      } catch {
        // A worker that cannot take messages any more fails its requests on its own.
      }
    };
    if (signal.aborted) cancel();
    else signal.addEventListener("abort", cancel, { once: true });
    const detach = () => signal.removeEventListener("abort", cancel);
    answer.then(detach, detach);
    return answer;
  }

  // Starts workers until `count` run (at most as many as may), each given `message()`, a small
  // request that has it load and compile what it serves with before real requests come; their
  // replies are dropped. A warming request leaves next to nothing in the worker's heap, so it
  // does not count towards `retireAfter`: a worker warmed for a run serves as many of the run's
  // requests as one started by them (else a run's workers retired a request early and fresh
  // ones started, and warmed, in its middle). A worker that cannot be started is left to the
  // next request.
  warm(count: number, message: () => Record<string, unknown>): void {
    const wanted = Math.min(count, this.options.size());
    while (this.lanes.length < wanted) {
      let lane: Lane;
      try {
        lane = this.start();
      } catch {
        return;
      }
      try {
        this.post(lane, message(), [], null, false).catch(() => undefined);
      } catch {
        return;
      }
    }
  }

  // Stops every worker and fails what was pending with `reason`.
  reset(reason: string): void {
    for (const lane of [...this.lanes, ...this.retiring]) {
      this.keep(lane);
      lane.worker.terminate();
    }
    this.lanes = [];
    this.retiring = [];
    this.nextId = 0;
    for (const waiting of this.pending.values()) waiting.reject(new Error(reason));
    this.pending.clear();
  }

  // How many workers run, those that take requests and those retiring (tests).
  get running(): number {
    return this.lanes.length + this.retiring.length;
  }

  // The lane takes no more requests; it is stopped once it answered those it has.
  private retire(lane: Lane): void {
    if (!this.lanes.includes(lane)) return;
    this.lanes = this.lanes.filter((l) => l !== lane);
    this.retiring.push(lane);
  }

  // The lane has work: its stop, if set, is called off.
  private keep(lane: Lane): void {
    if (lane.idleTimer === undefined) return;
    clearTimeout(lane.idleTimer);
    delete lane.idleTimer;
  }

  // The lane may have nothing left to do: then it is stopped, at once when it is retiring, else
  // once it stayed so for the idle time.
  private idle(lane: Lane): void {
    if (lane.busy === 0 && this.retiring.includes(lane)) {
      this.retiring = this.retiring.filter((l) => l !== lane);
      lane.worker.terminate();
      return;
    }
    if (lane.busy > 0 || lane.idleTimer !== undefined || !this.lanes.includes(lane)) return;
    lane.idleTimer = setTimeout(() => {
      delete lane.idleTimer;
      if (lane.busy > 0 || !this.lanes.includes(lane)) return;
      this.lanes = this.lanes.filter((l) => l !== lane);
      lane.worker.terminate();
    }, this.options.idleMs ?? WORKER_IDLE_MS);
  }

  private start(): Lane {
    const worker = this.options.start();
    const lane: Lane = { worker, busy: 0, served: 0, answeredBytes: 0 };
    worker.addEventListener("message", (event) => this.onReply((event as MessageEvent).data));
    worker.addEventListener("error", () => this.onError(lane));
    this.lanes.push(lane);
    return lane;
  }

  private onReply(data: unknown): void {
    const reply = (data !== null && typeof data === "object" ? data : {}) as Record<string, unknown>;
    const id = typeof reply.id === "number" ? reply.id : -1;
    const waiting = this.pending.get(id);
    if (!waiting) return;
    this.pending.delete(id);
    const lane = waiting.lane;
    lane.busy -= 1;
    let value: T;
    try {
      value = this.options.read(reply);
    } catch (error) {
      this.idle(lane);
      waiting.reject(error instanceof Error ? error : new Error(String(error)));
      return;
    }
    const budget = this.options.retireAfterBytes;
    if (budget !== undefined && this.options.bytesOf) {
      lane.answeredBytes += this.options.bytesOf(value);
      if (lane.answeredBytes >= budget) this.retire(lane);
    }
    this.idle(lane);
    waiting.resolve(value);
  }

  private onError(failed: Lane): void {
    if (!this.lanes.includes(failed) && !this.retiring.includes(failed)) return;
    this.lanes = this.lanes.filter((l) => l !== failed);
    this.retiring = this.retiring.filter((l) => l !== failed);
    const held: Waiting<T>[] = [];
    for (const [id, waiting] of this.pending) {
      if (waiting.lane !== failed) continue;
      this.pending.delete(id);
      held.push(waiting);
    }
    this.keep(failed);
    failed.worker.terminate();
    this.options.onWorkerError?.();
    for (const waiting of held) waiting.reject(new Error(this.options.failedText));
  }
}
