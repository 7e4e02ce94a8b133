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
  terminate(): void {
    this.terminated = true;
  }
}

function lanes(idleMs: number) {
  return new WorkerLanes<number>({
    start: () => new HeldWorker() as unknown as Worker,
    size: () => 2,
    read: (reply) => Number(reply.value),
    failedText: "failed",
    idleMs,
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
});
