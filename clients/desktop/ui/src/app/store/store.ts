// An external store: one immutable state, replaced by updates, read by React through
// `useSyncExternalStore`. Listeners run after every replacement, in the order they subscribed.
import { useRef, useSyncExternalStore } from "react";
import { sameData } from "./sameData";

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

// Whether a selection built anew holds what the last one held: the same value, or a list whose
// entries are the same values or plain objects of the same fields (the entries a selector copies
// to add a field). Any other object selected anew is new (a navigation to the page already shown
// is a new route, and scrolls it back up).
function sameSelection(a: unknown, b: unknown): boolean {
  return Object.is(a, b) || (Array.isArray(a) && Array.isArray(b) && sameData(a, b, 2));
}

// A selected value, recomputed only when the state was replaced, so a selector that builds a
// new list gives React the same list until the state changes; and a list built anew after a
// change elsewhere in the state that holds the entries the last one held is the last one, so
// the page's polls and a transfer's progress render again only what shows what they changed.
export function useSelected<S, T>(store: Store<S>, selector: (state: S) => T): T {
  const memo = useRef<{ state: S; selector: (state: S) => T; value: T } | null>(null);
  const snapshot = () => {
    const state = store.getState();
    const last = memo.current;
    if (last && last.state === state && last.selector === selector) return last.value;
    const fresh = selector(state);
    const value = last && sameSelection(last.value, fresh) ? last.value : fresh;
    memo.current = { state, selector, value };
    return value;
  };
  return useSyncExternalStore(store.subscribe, snapshot, snapshot);
}
