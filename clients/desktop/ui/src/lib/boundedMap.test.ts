import { isAbortError } from "./async";
import { boundedMap } from "./boundedMap";

// One job of a case: how long it takes, and whether it fails at its end.
interface Job {
  ms: number;
  fails?: boolean;
}

interface Case {
  name: string;
  atOnce: number;
  jobs: Job[];
  // The call's signal is cancelled as this job ends.
  cancelAfter?: number;
  // The answers, or the error the call fails with ("cancelled": the cancellation error).
  want: string[] | { error: string };
  // The jobs started, in the order they started.
  started: number[];
  // The most jobs under way at once.
  most: number;
}

const ok = (...ms: number[]): Job[] => ms.map((m) => ({ ms: m }));
const answers = (n: number) => Array.from({ length: n }, (_, i) => `answer ${i}`);

const cases: Case[] = [
  { name: "more items than jobs at once", atOnce: 3, jobs: ok(9, 1, 4, 2, 6, 3, 1), want: answers(7), started: [0, 1, 2, 3, 4, 5, 6], most: 3 },
  { name: "fewer items than jobs at once", atOnce: 4, jobs: ok(3, 1), want: answers(2), started: [0, 1], most: 2 },
  { name: "one at a time", atOnce: 1, jobs: ok(2, 1, 3), want: answers(3), started: [0, 1, 2], most: 1 },
  { name: "no items", atOnce: 3, jobs: [], want: [], started: [], most: 0 },
  { name: "no jobs at once taken as one", atOnce: 0, jobs: ok(1, 1), want: answers(2), started: [0, 1], most: 1 },
  {
    name: "a failure takes no further item",
    atOnce: 2,
    jobs: [{ ms: 10 }, { ms: 1, fails: true }, ...ok(1, 1, 1, 1)],
    want: { error: "job 1 failed" },
    started: [0, 1],
    most: 2,
  },
  {
    name: "the first failure in time is the call's",
    atOnce: 3,
    jobs: [{ ms: 12 }, { ms: 8, fails: true }, { ms: 2, fails: true }, ...ok(1, 1)],
    want: { error: "job 2 failed" },
    started: [0, 1, 2],
    most: 3,
  },
  { name: "a cancelled call takes no further item", atOnce: 1, jobs: ok(2, 2, 2), cancelAfter: 0, want: { error: "cancelled" }, started: [0], most: 1 },
];

describe("boundedMap", () => {
  it.each(cases)("$name", async ({ atOnce, jobs, cancelAfter, want, started, most }) => {
    const cancel = new AbortController();
    const seen: number[] = [];
    let running = 0;
    let highest = 0;
    const call = boundedMap(
      jobs,
      atOnce,
      async (job, index) => {
        seen.push(index);
        highest = Math.max(highest, ++running);
        await new Promise((resolve) => setTimeout(resolve, job.ms));
        running--;
        if (index === cancelAfter) cancel.abort();
        if (job.fails) throw new Error(`job ${index} failed`);
        return `answer ${index}`;
      },
      cancel.signal,
    );
    if (Array.isArray(want)) {
      expect(await call).toEqual(want);
    } else {
      const err = await call.then(
        () => null,
        (e: unknown) => e,
      );
      if (want.error === "cancelled") expect(isAbortError(err)).toBe(true);
      else expect((err as Error).message).toBe(want.error);
    }
    // Jobs still under way when the call failed end before the figures are read.
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(seen).toEqual(started);
    expect(highest).toBe(most);
  });
});
