import { shardHash } from "./merkle";
import { answerHashMessage, serveShardHashRequests, type ShardHashRequest, type ShardHashScope } from "./shardHashProtocol";
import { DEFAULT_HASH_WORKERS, SHARD_BYTES_PER_WORKER, fetchShardInWorkers, hashShardInWorkers, hashWorkerCount, resetShardHashPool } from "./shardHashPool";

// A stand-in for the browser's Worker running the hashing worker's handler on a later turn,
// moving transferred buffers as postMessage does.
class FakeWorker extends EventTarget {
  static started: FakeWorker[] = [];
  static fail = false;
  received = 0;

  constructor() {
    super();
    FakeWorker.started.push(this);
  }

  postMessage(message: ShardHashRequest, transfer: Transferable[] = []): void {
    const copy = structuredClone(message, { transfer });
    this.received += 1;
    setTimeout(() => {
      if (FakeWorker.fail) return void this.dispatchEvent(new Event("error"));
      void answerHashMessage(copy).then(({ reply, transfer: back }) => {
        this.dispatchEvent(new MessageEvent("message", { data: structuredClone(reply, { transfer: back }) }));
      });
    }, 0);
  }

  terminate(): void {}
}

// A stand-in whose every answer carries half a worker's budget of bytes.
class HalfBudgetWorker extends EventTarget {
  static started: HalfBudgetWorker[] = [];
  received = 0;
  terminated = false;

  constructor() {
    super();
    HalfBudgetWorker.started.push(this);
  }

  postMessage(message: ShardHashRequest): void {
    this.received += 1;
    const data = new Uint8Array(SHARD_BYTES_PER_WORKER / 2);
    setTimeout(() => this.dispatchEvent(new MessageEvent("message", { data: { id: message.id, hash: "00", data } })), 0);
  }

  terminate(): void {
    this.terminated = true;
  }
}

const shard = (n: number, seed: number) => Uint8Array.from({ length: n }, (_, i) => (i * 13 + seed) & 0xff);

beforeEach(() => {
  resetShardHashPool();
  FakeWorker.started = [];
  HalfBudgetWorker.started = [];
  FakeWorker.fail = false;
});

afterEach(() => {
  resetShardHashPool();
  vi.unstubAllGlobals();
});

describe("hashShardInWorkers", () => {
  it("hashes shards in up to four workers however many cores there are, moving each shard's bytes there and back intact", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    vi.stubGlobal("navigator", { hardwareConcurrency: 16 });
    const shards = Array.from({ length: 8 }, (_, i) => shard(3 * 4096 + i, i));
    const want = shards.map((s) => ({ hash: shardHash(s), hex: Buffer.from(s).toString("hex") }));
    const got = await Promise.all(shards.map((s) => hashShardInWorkers(s)));
    expect(got.map((g) => ({ hash: g.hash, hex: Buffer.from(g.data).toString("hex") }))).toEqual(want);
    // The given arrays were moved, not copied.
    expect(shards.every((s) => s.length === 0)).toBe(true);
    expect(FakeWorker.started).toHaveLength(4);
    expect(FakeWorker.started.map((w) => w.received)).toEqual([2, 2, 2, 2]);
  });

  it("copies a view into a larger buffer instead of moving the buffer under it", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    const whole = shard(10_000, 3);
    const view = whole.subarray(100, 9_000);
    const got = await hashShardInWorkers(view);
    expect(got.hash).toBe(shardHash(whole.subarray(100, 9_000)));
    expect(whole.length).toBe(10_000);
  });

  it("fails the shards a failed worker held, and hashes on the page's thread without workers", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    FakeWorker.fail = true;
    await expect(hashShardInWorkers(shard(5000, 1))).rejects.toThrow("shard hash worker failed");
    vi.stubGlobal("Worker", undefined);
    const data = shard(5000, 2);
    expect(await hashShardInWorkers(data)).toEqual({ hash: shardHash(data), data });
  });

  it("keeps a worker for shard after shard until their bytes reach its budget, then hands the next to a fresh one", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    // Two cores: one worker.
    vi.stubGlobal("navigator", { hardwareConcurrency: 2 });
    for (let i = 0; i < 12; i++) {
      const data = shard(3 * 4096, i);
      expect((await hashShardInWorkers(data)).hash).toBe(shardHash(shard(3 * 4096, i)));
    }
    // Twelve small shards are far below the budget: one worker took them all.
    expect(FakeWorker.started.map((w) => w.received)).toEqual([12]);
    // Answers that carry half the budget each (zero pages the stand-in never touches).
    vi.stubGlobal("Worker", HalfBudgetWorker);
    resetShardHashPool();
    for (let i = 0; i < 3; i++) await hashShardInWorkers(shard(16, i));
    expect(HalfBudgetWorker.started.map((w) => [w.received, w.terminated])).toEqual([
      [2, true],
      [1, false],
    ]);
  });

  it.each([
    [undefined, DEFAULT_HASH_WORKERS],
    [1, 1],
    [3, 2],
    [4, 3],
    [5, 4],
    [9, 4],
    [64, 4],
  ])("with %s cores uses %i workers", (cores, want) => {
    vi.stubGlobal("navigator", cores === undefined ? {} : { hardwareConcurrency: cores });
    expect(hashWorkerCount()).toBe(want);
  });
});

// A stand-in for the worker running the worker's own message handler, messages moved both ways
// as postMessage moves them.
class ServingWorker extends EventTarget {
  static posted: ShardHashRequest[] = [];
  private readonly scope: ShardHashScope;

  constructor() {
    super();
    this.scope = {
      onmessage: null,
      postMessage: (reply, transfer) => this.dispatchEvent(new MessageEvent("message", { data: structuredClone(reply, { transfer }) })),
    };
    serveShardHashRequests(this.scope);
  }

  postMessage(message: ShardHashRequest, transfer: Transferable[] = []): void {
    const copy = structuredClone(message, { transfer });
    ServingWorker.posted.push(copy);
    setTimeout(() => this.scope.onmessage?.(new MessageEvent("message", { data: copy })), 0);
  }

  terminate(): void {}
}

describe("fetchShardInWorkers", () => {
  beforeEach(() => {
    ServingWorker.posted = [];
  });

  it("fetches the shard in a worker and hands back its bytes and shard hash", async () => {
    vi.stubGlobal("Worker", ServingWorker);
    const data = shard(3 * 4096 + 5, 9);
    const asked: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      asked.push(url);
      return new Response(data.slice(), { status: 200, headers: { "content-length": String(data.length) } });
    });
    const got = await fetchShardInWorkers({ base: "http://127.0.0.1:9100", path: "/shards/aa.bin?intent=bb" });
    expect(asked).toEqual(["http://127.0.0.1:9100/shards/aa.bin?intent=bb"]);
    expect(got?.hash).toBe(shardHash(data));
    expect(Buffer.from(got!.data).toString("hex")).toBe(Buffer.from(data).toString("hex"));
  });

  it("fails with the worker's error on an error answer, and aborts the worker's fetch when the signal does", async () => {
    vi.stubGlobal("Worker", ServingWorker);
    vi.stubGlobal("fetch", async () => new Response("no such shard", { status: 404 }));
    await expect(fetchShardInWorkers({ base: "http://127.0.0.1:9100", path: "/shards/aa.bin" })).rejects.toThrow(/404|no such shard/);
    let seen: AbortSignal | undefined;
    vi.stubGlobal("fetch", (_url: string, init: RequestInit) => {
      seen = init.signal ?? undefined;
      return new Promise<Response>((_, reject) => init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
    });
    const controller = new AbortController();
    const pending = fetchShardInWorkers({ base: "http://127.0.0.1:9100", path: "/shards/aa.bin" }, controller.signal);
    await vi.waitFor(() => expect(seen).toBeDefined());
    controller.abort();
    await expect(pending).rejects.toThrow();
    expect(seen?.aborted).toBe(true);
    expect(ServingWorker.posted.filter((m) => m.cancel === true)).toHaveLength(1);
  });

  it("is null without workers, so the caller fetches the shard itself", () => {
    vi.stubGlobal("Worker", undefined);
    expect(fetchShardInWorkers({ base: "http://127.0.0.1:9100", path: "/shards/aa.bin" })).toBeNull();
  });
});
