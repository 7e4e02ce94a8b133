import { type FetchLike, exchange, guardAttempt } from "./exchange";

// A fetch that never answers and rejects with its signal's reason, as the platform's does.
const hanging: FetchLike = (_url, init) =>
  new Promise((_resolve, reject) => {
    init.signal?.addEventListener("abort", () => reject(init.signal?.reason), { once: true });
  });

describe("exchange", () => {
  it("sends the request with its own signal and hands the answer to read", async () => {
    const seen: RequestInit[] = [];
    const fetchImpl: FetchLike = async (_url, init) => {
      seen.push(init);
      return new Response("body", { status: 201 });
    };
    const caller = new AbortController();
    const answer = await exchange("http://h/a", { method: "POST", body: "x" }, { timeoutMs: 1_000, signal: caller.signal, fetchImpl }, async (r) => `${r.status} ${await r.text()}`);
    expect(answer).toBe("201 body");
    expect(seen[0]).toMatchObject({ method: "POST", body: "x" });
    expect(seen[0]!.signal).toBeInstanceOf(AbortSignal);
    expect(seen[0]!.signal).not.toBe(caller.signal);
  });

  it("ends a silent exchange at its time-out as the platform's time-out, and says so to fail", async () => {
    const failure = await exchange(
      "http://h/a",
      {},
      { timeoutMs: 20, fetchImpl: hanging },
      async () => "never",
      (err, attempt) => ({ err, timedOut: attempt.timedOut() }),
    ).catch((e: unknown) => e);
    expect(failure).toMatchObject({ err: { name: "TimeoutError" }, timedOut: true });
  });

  it("ends at the caller's cancel, which is no time-out", async () => {
    const caller = new AbortController();
    const pending = exchange(
      "http://h/a",
      {},
      { timeoutMs: 10_000, signal: caller.signal, fetchImpl: hanging },
      async () => "never",
      (err, attempt) => ({ err, timedOut: attempt.timedOut() }),
    ).catch((e: unknown) => e);
    caller.abort();
    expect(await pending).toMatchObject({ err: { name: "AbortError" }, timedOut: false });
  });

  it("throws a failure as it is without fail, and a read's failure too", async () => {
    const broken: FetchLike = async () => {
      throw new TypeError("Failed to fetch");
    };
    await expect(exchange("http://h/a", {}, { fetchImpl: broken }, async () => 1)).rejects.toThrow("Failed to fetch");
    const ok: FetchLike = async () => new Response("");
    await expect(
      exchange("http://h/a", {}, { fetchImpl: ok }, async () => {
        throw new Error("bad answer");
      }),
    ).rejects.toThrow("bad answer");
  });
});

describe("guardAttempt", () => {
  it("is cancelled at once for a caller already cancelled, and lets go of the caller's signal when released", () => {
    const done = new AbortController();
    done.abort();
    expect(guardAttempt(undefined, done.signal).signal.aborted).toBe(true);
    const caller = new AbortController();
    const guard = guardAttempt(undefined, caller.signal);
    guard.release();
    caller.abort();
    expect(guard.signal.aborted).toBe(false);
    expect(guard.timedOut()).toBe(false);
  });
});
