import { describe, expect, it } from "vitest";
import { abortError, isAbortError } from "../../lib/async";
import { ApiError } from "./apiError";
import { askAgainWhileRetryable } from "./askAgain";

const passing = () => new ApiError("gateway 502", { status: 502, retryable: true });
const refusal = () => new ApiError("refused", { status: 400 });

// Each case: what the calls answer in turn (an error thrown, or a value), the repeats allowed,
// and what the caller gets after how many calls.
describe("askAgainWhileRetryable", () => {
  it.each([
    { name: "a passing failure, then an answer", answers: [passing(), "ok"], repeats: 3, result: "ok", calls: 2 },
    { name: "passing failures up to the repeats allowed, then an answer", answers: [passing(), passing(), "ok"], repeats: 2, result: "ok", calls: 3 },
    { name: "passing failures past the repeats allowed", answers: [passing(), passing(), "ok"], repeats: 1, error: "gateway 502", calls: 2 },
    { name: "no repeats allowed", answers: [passing(), "ok"], repeats: 0, error: "gateway 502", calls: 1 },
    { name: "a refusal", answers: [refusal(), "ok"], repeats: 3, error: "refused", calls: 1 },
    { name: "a failure that is not the client's", answers: [new Error("bug"), "ok"], repeats: 3, error: "bug", calls: 1 },
    { name: "an abort", answers: [abortError(), "ok"], repeats: 3, aborted: true, calls: 1 },
  ])("$name", async ({ answers, repeats, result, error, aborted, calls }) => {
    const made: number[] = [];
    const ask = async () => {
      made.push(made.length);
      const answer = answers[made.length - 1];
      if (answer instanceof Error) throw answer;
      return answer;
    };
    const outcome = askAgainWhileRetryable(ask, { repeats, baseDelayMs: 1, maxDelayMs: 2 });
    if (result !== undefined) await expect(outcome).resolves.toBe(result);
    else if (aborted) await expect(outcome.catch((e: unknown) => isAbortError(e))).resolves.toBe(true);
    else await expect(outcome).rejects.toThrow(error);
    expect(made).toHaveLength(calls);
  });

  it("stops waiting when the caller aborts, without asking again", async () => {
    const controller = new AbortController();
    let calls = 0;
    const outcome = askAgainWhileRetryable(
      async () => {
        calls += 1;
        throw passing();
      },
      { repeats: 5, baseDelayMs: 60_000, maxDelayMs: 60_000, signal: controller.signal },
    );
    setTimeout(() => controller.abort(), 10);
    await expect(outcome.catch((e: unknown) => isAbortError(e))).resolves.toBe(true);
    expect(calls).toBe(1);
  });
});
