// The store's selected values as components read them: an update elsewhere in the state that
// leaves a list a component selects with the same entries renders that component no more.
import { act } from "react";
import { render } from "../../../test/render";
import { createStore, useSelected, type Store } from "./store";

interface State {
  items: Array<{ id: string; fee: string }>;
  fees: Record<string, string>;
  height: number;
}

const initial: State = {
  items: [
    { id: "a", fee: "" },
    { id: "b", fee: "7" },
  ],
  fees: { a: "5" },
  height: 1,
};

// The selectors a page uses: a list built anew at each call (its entries given the fee they lack
// as new objects), an object built anew, and a value read as it stands.
const withFees = (s: State) => s.items.map((i) => (!i.fee && s.fees[i.id] ? { ...i, fee: s.fees[i.id] } : i));
const summary = (s: State) => ({ count: s.items.length, first: s.items[0]?.id ?? "" });
const height = (s: State) => s.height;

async function mounted<T>(store: Store<State>, selector: (s: State) => T) {
  const seen: T[] = [];
  function Reader() {
    const value = useSelected(store, selector);
    seen.push(value);
    return <output>{JSON.stringify(value)}</output>;
  }
  const view = await render(<Reader />);
  return { seen, view };
}

describe("useSelected", () => {
  const cases: Array<{ name: string; selector: (s: State) => unknown; update: (s: State) => State; renders: number; shown?: string }> = [
    { name: "a rebuilt list with the same entries, after another part changed", selector: withFees, update: (s) => ({ ...s, height: s.height + 1 }), renders: 1 },
    { name: "an object built anew with the same fields (a new route to the page shown scrolls it up)", selector: summary, update: (s) => ({ ...s, height: s.height + 1 }), renders: 3 },
    { name: "a rebuilt list whose entry changed", selector: withFees, update: (s) => ({ ...s, fees: { a: "6" } }), renders: 2, shown: '[{"id":"a","fee":"6"},{"id":"b","fee":"7"}]' },
    { name: "a rebuilt list that grew", selector: withFees, update: (s) => ({ ...s, items: [...s.items, { id: "c", fee: "1" }] }), renders: 2 },
    { name: "a rebuilt object whose field changed", selector: summary, update: (s) => ({ ...s, items: s.items.slice(1) }), renders: 3, shown: '{"count":1,"first":"b"}' },
    { name: "a value that changed", selector: height, update: (s) => ({ ...s, height: 9 }), renders: 2, shown: "9" },
  ];
  it.each(cases)("$name: rendered $renders time(s)", async ({ selector, update, renders, shown }) => {
    const store = createStore(initial);
    const { seen, view } = await mounted(store, selector);
    // The update, then one that changes nothing a selector reads.
    await act(async () => store.setState(update));
    await act(async () => store.setState((s) => ({ ...s })));
    expect(seen).toHaveLength(renders);
    if (shown !== undefined) expect(view.host.querySelector("output")!.textContent).toBe(shown);
    expect(seen.at(-1)).toEqual(selector(store.getState()));
    await view.unmount();
  });

  it("keeps the first of equal selections, so effects that depend on it do not run again", async () => {
    const store = createStore(initial);
    const { seen, view } = await mounted(store, withFees);
    const first = seen[0];
    for (let i = 0; i < 5; i += 1) await act(async () => store.setState((s) => ({ ...s, height: s.height + 1 })));
    expect(seen).toEqual([first]);
    expect(seen[0]).toBe(first);
    await view.unmount();
  });
});
