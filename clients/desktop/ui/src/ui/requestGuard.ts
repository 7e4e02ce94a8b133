// The one way the interface drops late answers: a generation counter. Every run raises it and
// remembers the value; a run whose value is no longer the counter's is stale and writes
// nothing, however late it finishes. `invalidate` makes every run in flight stale.
import { useLayoutEffect, useRef } from "react";

export type RunOutcome<T> = { status: "applied"; value: T } | { status: "failed"; error: unknown } | { status: "stale" };

export interface RunHandlers<T, P = never> {
  onSuccess: (value: T) => void;
  onError?: (error: unknown) => void;
  onPartial?: (partial: P) => void;
  onSettled?: () => void;
}

export interface RequestGuard {
  invalidate(): void;
  // `key` names the read for a reader of the code; the guard does not use it.
  run<T, P = never>(key: string, fetch: (partial: (value: P) => void) => Promise<T>, handlers: RunHandlers<T, P>): Promise<RunOutcome<T>>;
  // Whether a run started at `generation` is still current (for reads with several steps).
  current(generation: number): boolean;
  generation(): number;
}

export function createRequestGuard(): RequestGuard {
  let counter = 0;
  return {
    invalidate() {
      counter += 1;
    },
    current: (generation) => generation === counter,
    generation: () => counter,
    async run(_key, fetch, handlers) {
      const mine = ++counter;
      const live = () => mine === counter;
      let outcome: RunOutcome<Awaited<ReturnType<typeof fetch>>>;
      try {
        const value = await fetch((partial) => {
          if (live()) handlers.onPartial?.(partial);
        });
        if (live()) {
          handlers.onSuccess(value);
          outcome = { status: "applied", value };
        } else outcome = { status: "stale" };
      } catch (error) {
        if (live()) {
          handlers.onError?.(error);
          outcome = { status: "failed", error };
        } else outcome = { status: "stale" };
      }
      if (live()) handlers.onSettled?.();
      return outcome;
    },
  };
}

// One guard for the life of a component, invalidated right after a render in which `entityKey`
// changed (before the screen is painted) and when the component goes away.
export function useEntityRequestGuard(entityKey: string): RequestGuard {
  const guard = useRef<RequestGuard | null>(null);
  if (guard.current === null) guard.current = createRequestGuard();
  const g = guard.current;
  useLayoutEffect(() => {
    return () => g.invalidate();
  }, [entityKey, g]);
  return g;
}
