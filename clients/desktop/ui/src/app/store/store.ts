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

function isPlain(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value) as unknown;
  return proto === Object.prototype || proto === null;
}

// An entry of a list built anew that holds what the last list's entry held: the same value, or a
// plain object of the same fields (the entries a selector copies to add a field).
function sameEntry(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (!isPlain(a) || !isPlain(b)) return false;
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => Object.hasOwn(b, k) && Object.is(a[k], b[k]));
}

// Whether a selection built anew holds what the last one held: the same value, or a list of the
// same entries. Any other object selected anew is new (a navigation to the page already shown
// is a new route, and scrolls it back up).
function sameSelection(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((x, i) => sameEntry(x, b[i]));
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
