import { describe, expect, it } from "vitest";
import type { ChainIntentState, QueueUploadOptions, TerminateResult } from "./runner";
import { MAX_STALLED_UPLOAD_RUNS, UploadQueueRunner } from "./runner";
import { MemoryUploadQueueStore } from "./store";
import type { UploadTask, UploadTaskInput } from "./task";
import { UPLOAD_RETENTION_SECONDS, createUploadTask } from "./task";

const OWNER = "0x" + "ab".repeat(20);
const NOW = 1_800_000_000;
const INTENT = (n: number) => n.toString(16).padStart(64, "0");

interface Harness {
  runner: UploadQueueRunner;
  store: MemoryUploadQueueStore;
  clock: { now: number };
  states: Map<string, ChainIntentState | null>;
  terminations: Array<{ id: string; reason: string }>;
  terminateAnswer: (task: UploadTask) => Promise<TerminateResult>;
  uploads: string[];
  uploadImpl: (task: UploadTask, options: QueueUploadOptions) => Promise<unknown>;
  balance: bigint | null;
  discarded: string[];
}

function harness(): Harness {
  const store = new MemoryUploadQueueStore();
  const h = {
    store,
    clock: { now: NOW },
    states: new Map<string, ChainIntentState | null>(),
    terminations: [] as Array<{ id: string; reason: string }>,
    terminateAnswer: async (): Promise<TerminateResult> => ({ ok: true }),
    uploads: [] as string[],
    uploadImpl: async (): Promise<unknown> => ({}),
    balance: null as bigint | null,
    discarded: [] as string[],
  } as unknown as Harness;
  h.runner = new UploadQueueRunner({
    store,
    clock: () => h.clock.now,
    chain: {
      state: async (id) => (h.states.has(id) ? h.states.get(id)! : { status: "pending", deadlineUnix: 0, committedSegments: -1 }),
      terminate: async (task, reason) => {
        h.terminations.push({ id: task.id, reason });
        return h.terminateAnswer(task);
      },
    },
    source: {
      isReady: () => true,
      readSegment: async () => new Uint8Array(1),
      discard: (task) => void h.discarded.push(task.id),
    },
    uploader: {
      upload: async (task, options) => {
        h.uploads.push(task.id);
        return h.uploadImpl(task, options);
      },
    },
    funds: { balanceWei: async () => h.balance },
  });
  return h;
}

async function put(h: Harness, input: UploadTaskInput & { status?: UploadTask["status"]; completedAt?: number }): Promise<UploadTask> {
  const task = { ...createUploadTask({ master: OWNER, now: NOW, ...input }), ...(input.status ? { status: input.status } : {}) };
  if (input.completedAt !== undefined) task.completedAt = input.completedAt;
  await h.store.put(task);
  return task;
}

async function stored(h: Harness, id: string): Promise<UploadTask> {
  const task = await h.store.get(id);
  if (!task) throw new Error(`no task ${id}`);
  return task;
}

describe("funds gate", () => {
  it.each([
    { name: "two new 50 wei tasks against 100 wei are blocked (needed 105)", balance: 100n, costs: ["50", "50"], blocked: true },
    { name: "the same tasks pass with 105 wei", balance: 105n, costs: ["50", "50"], blocked: false },
    { name: "an unknown balance lets the uploads proceed", balance: null, costs: ["50", "50"], blocked: false },
    { name: "a cost that is not a decimal integer skips the gate", balance: 0n, costs: ["5e1", "abc"], blocked: false },
  ])("$name", async ({ balance, costs, blocked }) => {
    const h = harness();
    h.balance = balance;
    const tasks = [];
    for (const [i, cost] of costs.entries()) tasks.push(await put(h, { id: `t${i}`, estimatedCostWei: cost, now: NOW + i }));
    await h.runner.run();
    for (const t of tasks) {
      const after = await stored(h, t.id);
      expect(after.status).toBe(blocked ? "queued" : "completed");
      expect(after.lastError).toBe(blocked ? "funds" : "");
    }
    expect(h.uploads.length).toBe(blocked ? 0 : costs.length);
  });

  it("sets the funds code once and leaves tasks with an intent or a session out of the sum", async () => {
    const h = harness();
    h.balance = 100n;
    const updates: UploadTask[] = [];
    const runner = new UploadQueueRunner({
      store: h.store,
      clock: () => NOW,
      chain: { state: async () => ({ status: "pending", deadlineUnix: 0, committedSegments: -1 }), terminate: async () => ({ ok: true }) },
      source: { isReady: () => true, readSegment: async () => new Uint8Array(1) },
      uploader: { upload: async () => ({}) },
      funds: { balanceWei: async () => h.balance },
      onUpdate: (t) => updates.push(t),
    });
    await put(h, { id: "a", estimatedCostWei: "60", now: NOW });
    await put(h, { id: "b", estimatedCostWei: "60", now: NOW + 1 });
    await runner.run();
    await runner.run();
    expect(updates.filter((u) => u.lastError === "funds").map((u) => u.id)).toEqual(["a", "b"]);
    // Once one of them has its session, only the other is counted: 60 + 3 <= 100.
    await runner.attachSession("a", "s1");
    await runner.run();
    expect((await stored(h, "b")).status).toBe("completed");
  });
});

describe("retention", () => {
  it.each([
    { name: "completed one second short of a day", status: "completed" as const, completedAt: NOW - UPLOAD_RETENTION_SECONDS + 1, updatedAt: 0, kept: true },
    { name: "completed exactly a day ago", status: "completed" as const, completedAt: NOW - UPLOAD_RETENTION_SECONDS, updatedAt: 0, kept: false },
    { name: "terminated without completedAt falls back to updatedAt", status: "terminated" as const, completedAt: 0, updatedAt: NOW - UPLOAD_RETENTION_SECONDS - 5, kept: false },
    { name: "a failed task is never swept", status: "failed" as const, completedAt: 0, updatedAt: NOW - 10 * UPLOAD_RETENTION_SECONDS, kept: true },
  ])("$name", async ({ status, completedAt, updatedAt, kept }) => {
    const h = harness();
    const task = await put(h, { id: "old", status, completedAt });
    if (updatedAt) await h.store.put({ ...task, updatedAt });
    const result = await h.runner.run();
    expect((await h.store.get("old")) !== undefined).toBe(kept);
    expect(h.discarded.includes("old")).toBe(!kept);
    expect(result.changed).toBe(!kept);
  });
});

describe("queue passes", () => {
  it("runs the three oldest of four active tasks, and the fourth once those have left", async () => {
    const h = harness();
    const order: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    h.uploadImpl = async (task) => {
      order.push(task.id);
      if (order.length === 3) release();
      await gate;
      return {};
    };
    for (const [id, created] of [
      ["d", 40],
      ["a", 10],
      ["c", 30],
      ["b", 20],
    ] as const)
      await put(h, { id, now: NOW - 100 + created });
    await h.runner.run();
    expect(order.slice(0, 3).sort()).toEqual(["a", "b", "c"]);
    expect(order[3]).toBe("d");
  });

  it("pauses a running upload as paused, and resume makes it queued", async () => {
    const h = harness();
    await put(h, { id: "p" });
    h.uploadImpl = async (_task, options) => {
      await options.onProgress({ stage: "uploading", segmentsDone: 1, segmentsTotal: 3 });
      await h.runner.pause("p");
      await options.onProgress({ segmentsDone: 2 });
      return {};
    };
    await h.runner.run();
    expect((await stored(h, "p")).status).toBe("paused");
    expect((await stored(h, "p")).segmentsDone).toBe(2);
    expect(await h.runner.resume("p")).toBe(true);
    expect((await stored(h, "p")).status).toBe("queued");
  });

  it("terminates a task whose user asked to stop during the upload with user_stop", async () => {
    const h = harness();
    await put(h, { id: "s" });
    h.uploadImpl = async (_task, options) => {
      await options.onProgress({ stage: "creating_intent", intentId: INTENT(1) });
      expect(await h.runner.terminate("s")).toEqual({ changed: true, pending: true });
      await options.onProgress({ segmentsDone: 1 });
      return {};
    };
    await h.runner.run();
    expect(h.terminations).toEqual([{ id: "s", reason: "user_stop" }]);
    const after = await stored(h, "s");
    expect(after.status).toBe("terminated");
    expect(after.lastError).toBe("user_stop");
    expect(after.intentId).toBe(INTENT(1));
  });

  it("keeps a task queued with its stop request when the chain termination fails with a server error", async () => {
    const h = harness();
    await put(h, { id: "x", intentId: INTENT(2), stopRequested: true });
    h.terminateAnswer = async () => {
      throw Object.assign(new Error("gateway 503"), { status: 503 });
    };
    const result = await h.runner.run();
    expect(result.pending).toBe(true);
    let after = await stored(h, "x");
    expect([after.status, after.lastError, after.stopRequested]).toEqual(["queued", "gateway 503", true]);
    h.terminateAnswer = async () => ({ ok: true });
    await h.runner.run();
    after = await stored(h, "x");
    expect([after.status, after.lastError]).toEqual(["terminated", "user_stop"]);
    expect(h.terminations.length).toBe(2);
  });

  it.each([
    { name: "a 404 fails the task", error: Object.assign(new Error("not found"), { status: 404 }), status: "failed", code: "not found" },
    { name: "a 429 retries it", error: Object.assign(new Error("slow down"), { status: 429 }), status: "queued", code: "slow down" },
    { name: "insufficient funds fails with the funds code", error: new Error("tx failed (code 5)"), status: "failed", code: "funds" },
    { name: "an allowance error fails with its code", error: new Error("daily allowance exhausted"), status: "failed", code: "agent_allowance" },
  ])("$name", async ({ error, status, code }) => {
    const h = harness();
    await put(h, { id: "e" });
    h.uploadImpl = async () => {
      throw error;
    };
    await h.runner.run();
    const after = await stored(h, "e");
    expect([after.status, after.lastError, after.attempt]).toEqual([status, code, 1]);
  });

  // A miner that died keeps failing the same shards: the task retries, telling why while it does,
  // then fails with the last error after MAX_STALLED_UPLOAD_RUNS runs that stored nothing more;
  // a run that stores a segment more starts the count again, and so does the person's retry.
  it("fails a task whose retries store nothing more, saying why, and lets it be retried", async () => {
    const h = harness();
    await put(h, { id: "m", intentId: INTENT(4), segmentsTotal: 5 });
    const dead = "only 2/5 segments reached 4 receipts on 3 distinct miners; shard failures: segment 2 shard 4 (miner 0xdead at http://127.0.0.1:9): relay to the miner: connection refused";
    let stored_now = 2;
    h.uploadImpl = async (_task, options) => {
      await options.onProgress({ segmentsDone: stored_now, segmentsTotal: 5 });
      throw Object.assign(new Error(dead), { code: "incomplete_upload", retryable: true });
    };
    const seen: string[] = [];
    for (let run = 1; run <= MAX_STALLED_UPLOAD_RUNS; run += 1) {
      await h.runner.run();
      const after = await stored(h, "m");
      seen.push(`${after.status} ${after.lastError === dead}`);
      if (run === 2) stored_now = 3; // the third run stores one more segment
    }
    // Runs 1-2 stall, run 3 progresses (count back to 1), runs 4-5 stall (2, 3): still queued.
    expect(seen).toEqual(Array(MAX_STALLED_UPLOAD_RUNS).fill("queued true"));
    for (let run = 0; run < 2; run += 1) await h.runner.run();
    const failed = await stored(h, "m");
    expect([failed.status, failed.lastError]).toEqual(["failed", dead]);
    expect(h.uploads).toHaveLength(MAX_STALLED_UPLOAD_RUNS + 2);
    // The person retries once the miner is back: it runs again, and finishes.
    h.uploadImpl = async () => ({});
    expect(await h.runner.retry("m")).toBe(true);
    await h.runner.run();
    expect((await stored(h, "m")).status).toBe("completed");
  });

  it("terminates with no_envelope when a resumed intent's key cannot be opened", async () => {
    const h = harness();
    await put(h, { id: "k", intentId: INTENT(3) });
    h.uploadImpl = async () => {
      throw Object.assign(new Error("cannot resume upload: key_unavailable"), { name: "UploadResumeError", reason: "key_unavailable" });
    };
    await h.runner.run();
    expect(h.terminations).toEqual([{ id: "k", reason: "no_envelope" }]);
  });

  it("stops an upload whose deadline comes within the margin with deadline_close", async () => {
    const h = harness();
    await put(h, { id: "d", intentId: INTENT(4), segmentsTotal: 4 });
    h.states.set(INTENT(4), { status: "pending", deadlineUnix: NOW + 7_300, committedSegments: 0 });
    h.uploadImpl = async (_task, options) => {
      h.clock.now += 200;
      await options.onProgress({ segmentsDone: 1 });
      return {};
    };
    await h.runner.run();
    expect(h.terminations).toEqual([{ id: "d", reason: "deadline_close" }]);
  });

  it("requeues a paused task near its deadline whose segments are all committed, and finishes a finalised one", async () => {
    const h = harness();
    await put(h, { id: "q", intentId: INTENT(5), status: "paused", segmentsTotal: 2, deadlineUnix: NOW + 100, lastError: "x" });
    h.states.set(INTENT(5), { status: "uploading", deadlineUnix: 0, committedSegments: 2 });
    await put(h, { id: "f", intentId: INTENT(6), status: "failed", deadlineUnix: NOW + 100 });
    h.states.set(INTENT(6), { status: "finalized", deadlineUnix: 0, committedSegments: -1 });
    await h.runner.run();
    expect((await stored(h, "f")).status).toBe("completed");
    expect(h.terminations).toEqual([]);
    // Requeued by the sweep, then uploaded (the fake upload succeeds) in the same pass.
    expect((await stored(h, "q")).status).toBe("completed");
    expect(h.uploads).toEqual(["q"]);
  });

  it("leaves a task alone while the chain cannot be read", async () => {
    const h = harness();
    await put(h, { id: "u", intentId: INTENT(7) });
    h.states.set(INTENT(7), null);
    expect(await h.runner.run()).toEqual({ changed: false, pending: true });
    expect((await stored(h, "u")).status).toBe("queued");
  });

  it("writes nothing after halt", async () => {
    const h = harness();
    await put(h, { id: "h" });
    h.uploadImpl = async (_task, options) => {
      h.runner.halt();
      await expect(options.onProgress({ segmentsDone: 1 })).rejects.toThrow("upload paused");
      return {};
    };
    await h.runner.run();
    expect((await stored(h, "h")).status).toBe("uploading");
  });
});

describe("recover", () => {
  it("requeues stored creating and uploading tasks left by a crash, but not one this runner holds", async () => {
    const h = harness();
    await put(h, { id: "c", status: "creating" });
    await put(h, { id: "u", status: "uploading" });
    await put(h, { id: "p", status: "paused" });
    await h.runner.recover();
    expect([(await stored(h, "c")).status, (await stored(h, "u")).status, (await stored(h, "p")).status]).toEqual(["queued", "queued", "paused"]);
    let during: string | undefined;
    h.uploadImpl = async (task) => {
      await h.runner.recover();
      during = (await stored(h, task.id)).status;
      return {};
    };
    await h.runner.run();
    expect(during).toBe("uploading");
  });
});
