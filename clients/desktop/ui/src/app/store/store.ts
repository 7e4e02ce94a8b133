// An external store: one immutable state, replaced by updates, read by React through
// `useSyncExternalStore`. Listeners run after every replacement, in the order they subscribed.
import { useRef, useSyncExternalStore } from "react";

export interface Store<S> {
  getState(): S;
  setState(update: (state: S) => S): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<S>(initial: S): Store<S> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    setState(update) {
      const next = update(state);
      if (next === state) return;
      state = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// A selected value, recomputed only when the state was replaced, so a selector that builds a
// new list gives React the same list until the state changes.
export function useSelected<S, T>(store: Store<S>, selector: (state: S) => T): T {
  const memo = useRef<{ state: S; selector: (state: S) => T; value: T } | null>(null);
  const snapshot = () => {
    const state = store.getState();
    const last = memo.current;
    if (last && last.state === state && last.selector === selector) return last.value;
    const value = selector(state);
    memo.current = { state, selector, value };
    return value;
  };
  return useSyncExternalStore(store.subscribe, snapshot, snapshot);
}
