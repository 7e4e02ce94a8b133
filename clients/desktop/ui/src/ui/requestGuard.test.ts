import { Deferred } from "../../test/app/deferred";
import { createRequestGuard } from "./requestGuard";

describe("createRequestGuard", () => {
  it("of two runs in a row only the second applies, even when the first ends last", async () => {
    const guard = createRequestGuard();
    const first = new Deferred<string>();
    const second = new Deferred<string>();
    const applied: string[] = [];
    const settled: string[] = [];
    const a = guard.run("a", () => first.promise, { onSuccess: (v) => applied.push(v), onSettled: () => settled.push("a") });
    const b = guard.run("b", () => second.promise, { onSuccess: (v) => applied.push(v), onSettled: () => settled.push("b") });
    second.resolve("second");
    first.resolve("first");
    expect(await b).toEqual({ status: "applied", value: "second" });
    expect(await a).toEqual({ status: "stale" });
    expect(applied).toEqual(["second"]);
    expect(settled).toEqual(["b"]);
  });

  it("a run failing after invalidate is stale and calls neither onError nor onSettled", async () => {
    const guard = createRequestGuard();
    const d = new Deferred<string>();
    const onError = vi.fn();
    const onSettled = vi.fn();
    const run = guard.run("x", () => d.promise, { onSuccess: vi.fn(), onError, onSettled });
    guard.invalidate();
    d.reject(new Error("late"));
    expect(await run).toEqual({ status: "stale" });
    expect(onError).not.toHaveBeenCalled();
    expect(onSettled).not.toHaveBeenCalled();
  });

  it("a current failure is reported, never thrown", async () => {
    const guard = createRequestGuard();
    const onError = vi.fn();
    const onSettled = vi.fn();
    const error = new Error("down");
    expect(await guard.run("x", async () => Promise.reject(error), { onSuccess: vi.fn(), onError, onSettled })).toEqual({ status: "failed", error });
    expect(onError).toHaveBeenCalledWith(error);
    expect(onSettled).toHaveBeenCalledTimes(1);
  });

  it("partial results reach onPartial only while the run is current", async () => {
    const guard = createRequestGuard();
    const partials: number[] = [];
    const gate = new Deferred<void>();
    const run = guard.run<string, number>(
      "p",
      async (partial) => {
        partial(1);
        await gate.promise;
        partial(2);
        return "done";
      },
      { onSuccess: vi.fn(), onPartial: (p) => partials.push(p) },
    );
    guard.invalidate();
    gate.resolve();
    expect(await run).toEqual({ status: "stale" });
    expect(partials).toEqual([1]);
  });
});
