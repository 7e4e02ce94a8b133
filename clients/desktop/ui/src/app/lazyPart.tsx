// A part of the interface whose code is loaded the first time it is shown, so that the first
// frame carries only the frame and the overview. Until its chunk has come the part's place holds
// its fallback; once it has, the part renders at once on every later showing. A chunk that failed
// to load is asked for again at the next showing instead of failing for good.
import { Suspense, use, useState, type ComponentType, type ReactNode } from "react";

export interface LazyPart<P extends object> {
  // The part as its host renders it, with its own wait for the chunk.
  readonly Part: ComponentType<P>;
  // Loads the chunk (once); resolves with the part's component.
  readonly load: () => Promise<ComponentType<P>>;
  // Whether the chunk has come.
  readonly loaded: () => boolean;
}

export function lazyPart<P extends object = Record<string, never>>(importPart: () => Promise<ComponentType<P>>, fallback: ReactNode = null): LazyPart<P> {
  // The chunk's promise, marked fulfilled as React marks the promises it has read (its
  // FulfilledReactPromise), so that use() answers at once for a chunk that came before the part
  // was first shown (a preload).
  type Chunk = Promise<ComponentType<P>>;
  let pending: Chunk | null = null;
  let failed = false;
  let component: ComponentType<P> | null = null;
  const load = (): Chunk => {
    if (pending) return pending;
    const chunk: Chunk = importPart().then(
      (part) => {
        component = part;
        Object.assign(chunk, { status: "fulfilled", value: part });
        return part;
      },
      (error: unknown) => {
        failed = true;
        throw error;
      },
    );
    pending = chunk;
    return chunk;
  };
  // The failed attempt stays until the part is shown anew, so that its error reaches the
  // host's error boundary instead of being retried in a loop.
  const retryFailed = () => {
    if (failed) {
      failed = false;
      pending = null;
    }
    return true;
  };
  // use() on every render, the chunk come or not: React wants the same hooks each time.
  function Loaded(props: P) {
    const Shown = use(load());
    return <Shown {...props} />;
  }
  // One shape whether the chunk has come or not, so that a part shown before its chunk came is
  // never mounted a second time when its host renders again.
  function Part(props: P) {
    useState(retryFailed);
    return (
      <Suspense fallback={fallback}>
        <Loaded {...props} />
      </Suspense>
    );
  }
  return {
    Part,
    load: () => {
      retryFailed();
      return load();
    },
    loaded: () => component !== null,
  };
}
