import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../chain/http/apiError";
import { pollDelay } from "../lib/async";
import { AWAIT_INTENT_LOOKS, awaitIntentId } from "./intentCreation";
import { waitForTxSuccess } from "./txOutcome";

afterEach(() => {
  vi.useRealTimers();
});

// The times (ms after the start) at which `run` asked, under fake timers.
async function askTimes(run: (ask: () => number) => Promise<unknown>, stepMs = 25): Promise<{ times: number[]; outcome: unknown }> {
  vi.useFakeTimers();
  const start = Date.now();
  const times: number[] = [];
  let settled = false;
  const outcome = run(() => times.push(Date.now() - start)).then(
    (value) => value,
    (error: unknown) => error,
  );
  void outcome.then(() => (settled = true));
  for (let i = 0; i < 400 && !settled; i++) await vi.advanceTimersByTimeAsync(stepMs);
  return { times, outcome: await outcome };
}

describe("polling for a block", () => {
  it.each([
    [1, 500, 50],
    [2, 500, 50],
    [10, 500, 50],
    [11, 500, 100],
    [13, 500, 400],
    [14, 500, 500],
    [30, 500, 500],
    [1, 5, 5],
    [12, 900, 200],
  ])("look %i with a %i ms interval waits %i ms before it", (poll, interval, want) => {
    expect(pollDelay(poll, interval)).toBe(want);
  });

  it("a transaction's result is asked soon after the broadcast, then no more often than the interval", async () => {
    const { times, outcome } = await askTimes((ask) =>
      waitForTxSuccess(
        {
          getTxResult: async () => {
            if (ask() < 16) throw new ApiError("tx not found", { status: 404 });
            return { code: 0, log: "" };
          },
        },
        "batch_commit",
        "H",
        null,
        { intervalMs: 500, timeoutMs: 60_000 },
      ),
    );
    expect(outcome).toBeUndefined();
    const gaps = times.slice(1).map((t, i) => t - times[i]!);
    // 25 ms steps of the fake clock round each wait up to the next step.
    expect(gaps.map((g) => Math.ceil(g / 25) * 25)).toEqual([...Array<number>(10).fill(50), 100, 200, 400, 500, 500]);
  });

  it("a refused transaction still fails at the first look that finds it", async () => {
    const { times, outcome } = await askTimes((ask) =>
      waitForTxSuccess({ getTxResult: async () => (ask() < 2 ? Promise.reject(new ApiError("tx not found", { status: 404 })) : { code: 5, log: "insufficient funds" }) }, "batch_commit", "H"),
    );
    expect(times).toHaveLength(2);
    expect(outcome).toMatchObject({ code: "tx_failed" });
  });

  it("the new intent is looked for 50 ms after the broadcast, and given up after about 20 s", async () => {
    const found = await askTimes((ask) =>
      awaitIntentId(
        {
          listUserIntents: async () => ({ intents: ask() < 2 ? [] : [{ intent_id: "new", file_root: "aa" }] }),
          getTxResult: async () => Promise.reject(new ApiError("tx not found", { status: 404 })),
        },
        "0xowner",
        "aa",
      ),
    );
    expect(found.outcome).toBe("new");
    expect(found.times[1]! - found.times[0]!).toBeLessThanOrEqual(75);

    const never = await askTimes(
      (ask) => awaitIntentId({ listUserIntents: async () => (ask(), { intents: [] }), getTxResult: async () => Promise.reject(new ApiError("tx not found", { status: 404 })) }, "0xowner", "aa"),
      250,
    );
    expect(never.outcome).toBeNull();
    expect(never.times).toHaveLength(AWAIT_INTENT_LOOKS);
    expect(never.times.at(-1)!).toBeGreaterThan(13_000);
  });

  // Blocks a tenth of a second apart: the intent lands in the first or the second block after
  // the broadcast.
  it.each([160, 190])("an intent listed %i ms after the broadcast is found within 50 ms of it", async (landsAt) => {
    const found = await askTimes((ask) => {
      const broadcast = Date.now();
      return awaitIntentId(
        {
          listUserIntents: async () => {
            ask();
            return { intents: Date.now() - broadcast >= landsAt ? [{ intent_id: "new", file_root: "aa" }] : [] };
          },
          getTxResult: async () => Promise.reject(new ApiError("tx not found", { status: 404 })),
        },
        "0xowner",
        "aa",
      );
    });
    expect(found.outcome).toBe("new");
    // 25 ms steps of the fake clock round each wait up to the next step.
    expect(found.times.at(-1)!).toBeLessThanOrEqual(landsAt + 50 + 25);
  });
});
