import { afterEach, describe, expect, it, vi } from "vitest";
import { WorkerLanes } from "./workerLanes";

// A worker that answers each request with its id once the test says so.
class HeldWorker extends EventTarget {
  static started: HeldWorker[] = [];
  terminated = false;
  held: number[] = [];
  constructor() {
    super();
    HeldWorker.started.push(this);
  }
  postMessage(message: { id: number }): void {
    this.held.push(message.id);
  }
  answerAll(): void {
    for (const id of this.held.splice(0)) this.dispatchEvent(new MessageEvent("message", { data: { id, value: id } }));
  }
  answerWith(reply: Record<string, unknown>): void {
    for (const id of this.held.splice(0)) this.dispatchEvent(new MessageEvent("message", { data: { id, ...reply } }));
  }
  terminate(): void {
    this.terminated = true;
  }
}

function lanes(idleMs: number, retireAfter?: number) {
  return new WorkerLanes<number>({
    start: () => new HeldWorker() as unknown as Worker,
    size: () => 2,
    read: (reply) => Number(reply.value),
    failedText: "failed",
    idleMs,
    ...(retireAfter !== undefined ? { retireAfter } : {}),
  });
}

// Lanes whose answers carry `bytes` bytes each (an error answer none), retired after `budget`.
function byteLanes(budget: number) {
  return new WorkerLanes<{ bytes: number }>({
    start: () => new HeldWorker() as unknown as Worker,
    size: () => 1,
    read: (reply) => {
      if (typeof reply.bytes !== "number") throw new Error("no bytes");
      return { bytes: reply.bytes };
    },
    failedText: "failed",
    idleMs: 60_000,
    retireAfterBytes: budget,
    bytesOf: (answer) => answer.bytes,
  });
}

afterEach(() => {
  HeldWorker.started = [];
  vi.useRealTimers();
});

describe("WorkerLanes", () => {
  it("stops a worker that stayed idle for the idle time, and starts another for the next request", async () => {
    vi.useFakeTimers();
    const pool = lanes(1000);
    const lane = pool.pick();
    const answer = pool.send(lane, {}, []);
    // Busy workers are never stopped, however long their request takes.
    vi.advanceTimersByTime(5000);
    expect(pool.running).toBe(1);
    HeldWorker.started[0]!.answerAll();
    await expect(answer).resolves.toBe(1);
    vi.advanceTimersByTime(999);
    expect(HeldWorker.started[0]!.terminated).toBe(false);
    vi.advanceTimersByTime(1);
    expect(HeldWorker.started[0]!.terminated).toBe(true);
    expect(pool.running).toBe(0);
    const next = pool.send(pool.pick(), {}, []);
    expect(HeldWorker.started).toHaveLength(2);
    HeldWorker.started[1]!.answerAll();
    await expect(next).resolves.toBe(2);
  });

  it("keeps a worker that gets a new request before the idle time is over", async () => {
    vi.useFakeTimers();
    const pool = lanes(1000);
    const lane = pool.pick();
    const first = pool.send(lane, {}, []);
    HeldWorker.started[0]!.answerAll();
    await first;
    vi.advanceTimersByTime(600);
    const second = pool.send(pool.pick(), {}, []);
    vi.advanceTimersByTime(600);
    expect(HeldWorker.started).toHaveLength(1);
    expect(HeldWorker.started[0]!.terminated).toBe(false);
    HeldWorker.started[0]!.answerAll();
    await second;
    vi.advanceTimersByTime(1000);
    expect(HeldWorker.started[0]!.terminated).toBe(true);
  });

  it("retires a worker that took its share of requests: it answers them, then stops, and a fresh one takes the next", async () => {
    const pool = lanes(60_000, 2);
    const first = [pool.send(pool.pick(), {}, []), pool.send(pool.pick(), {}, [])];
    // Two workers of two may run: the first took one request, the second one.
    expect(HeldWorker.started).toHaveLength(2);
    const [a, b] = HeldWorker.started as [HeldWorker, HeldWorker];
    a.answerAll();
    b.answerAll();
    await Promise.all(first);
    const second = [pool.send(pool.pick(), {}, []), pool.send(pool.pick(), {}, [])];
    // Each took its second request and retires: the next request goes to a fresh worker.
    const third = pool.send(pool.pick(), {}, []);
    expect(HeldWorker.started).toHaveLength(3);
    expect(HeldWorker.started[2]!.held).toHaveLength(1);
    expect([a.terminated, b.terminated]).toEqual([false, false]);
    a.answerAll();
    await second[0];
    expect(a.terminated).toBe(true);
    expect(b.terminated).toBe(false);
    b.answerAll();
    HeldWorker.started[2]!.answerAll();
    await Promise.all([second[1], third]);
    expect(b.terminated).toBe(true);
    expect(pool.running).toBe(1);
  });

  it("does not count a warming request towards a worker's retirement", async () => {
    const pool = lanes(60_000, 2);
    pool.warm(2, () => ({}));
    expect(HeldWorker.started).toHaveLength(2);
    for (const w of HeldWorker.started) w.answerAll();
    // Two requests each for the two warmed workers, one at a time each, none to a fresh one.
    for (let round = 0; round < 2; round++) {
      const requests = [pool.send(pool.pick(), {}, []), pool.send(pool.pick(), {}, [])];
      expect(HeldWorker.started).toHaveLength(2);
      expect(HeldWorker.started.map((w) => w.held.length)).toEqual([1, 1]);
      for (const w of HeldWorker.started) w.answerAll();
      await Promise.all(requests);
    }
    // Both took their share and stopped once they answered it; the next request starts afresh.
    expect(HeldWorker.started.map((w) => w.terminated)).toEqual([true, true]);
    const next = pool.send(pool.pick(), {}, []);
    expect(HeldWorker.started).toHaveLength(3);
    HeldWorker.started[2]!.answerAll();
    await expect(next).resolves.toBe(7);
  });

  it("retires a worker once its answers carried its budget of bytes, however many requests that took", async () => {
    // Answers of 1, 2 and 1 bytes against a budget of 4; an error answer carries none.
    const table: Array<{ reply: Record<string, unknown>; retired: boolean }> = [
      { reply: { bytes: 1 }, retired: false },
      { reply: { error: "bad" }, retired: false },
      { reply: { bytes: 2 }, retired: false },
      { reply: { bytes: 1 }, retired: true },
    ];
    const pool = byteLanes(4);
    for (const { reply, retired } of table) {
      const answer = pool.send(pool.pick(), {}, []);
      expect(HeldWorker.started).toHaveLength(1);
      HeldWorker.started[0]!.answerWith(reply);
      await answer.catch(() => undefined);
      expect(HeldWorker.started[0]!.terminated).toBe(retired);
    }
    // The next request goes to a fresh worker.
    const next = pool.send(pool.pick(), {}, []);
    expect(HeldWorker.started).toHaveLength(2);
    HeldWorker.started[1]!.answerWith({ bytes: 1 });
    await expect(next).resolves.toEqual({ bytes: 1 });
    expect(HeldWorker.started[1]!.terminated).toBe(false);
  });

  it("lets a worker past its budget answer what it still holds before it stops", async () => {
    const pool = byteLanes(4);
    const [first, second] = [pool.send(pool.pick(), {}, []), pool.send(pool.pick(), {}, [])];
    const worker = HeldWorker.started[0]!;
    const held = worker.held.splice(0);
    worker.dispatchEvent(new MessageEvent("message", { data: { id: held[0], bytes: 8 } }));
    await expect(first).resolves.toEqual({ bytes: 8 });
    // Over its budget with one request still open: it takes no more, and stays until that is answered.
    expect(worker.terminated).toBe(false);
    const third = pool.send(pool.pick(), {}, []);
    expect(HeldWorker.started).toHaveLength(2);
    worker.dispatchEvent(new MessageEvent("message", { data: { id: held[1], bytes: 1 } }));
    await expect(second).resolves.toEqual({ bytes: 1 });
    expect(worker.terminated).toBe(true);
    HeldWorker.started[1]!.answerWith({ bytes: 1 });
    await third;
  });
});
