// The polls' writes into the root's state: one that holds what the state holds already replaces
// nothing, so nothing that selects from it renders again; any other replaces the state.
import { harness } from "../../../test/app/rootHarness";
import type { AppActions } from "./actions";
import { sameData } from "./sameData";

const FEES = { base_fee_wei: "1000", min_gas_price_wei: "7", window: [1, 2, 3], params: { a: { b: "x" } } };
const copy = <T,>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

describe("the root's writes of what a poll read", () => {
  const cases: Array<{ name: string; first: (a: AppActions) => void; again: (a: AppActions) => void; replaced: boolean }> = [
    { name: "the same fee market read again", first: (a) => a.patch({ feeMarket: copy(FEES) }), again: (a) => a.patch({ feeMarket: copy(FEES) }), replaced: false },
    { name: "no miner record read again", first: (a) => a.patch({ minerRecord: null }), again: (a) => a.patch({ minerRecord: null }), replaced: false },
    {
      name: "the same miner's figures read again",
      first: (a) => a.patchMining({ minerError: "", rewardSplit: { miner: 70, stakers: 30 } } as never),
      again: (a) => a.patchMining({ minerError: "", rewardSplit: { miner: 70, stakers: 30 } } as never),
      replaced: false,
    },
    {
      name: "the same alerts again",
      first: (a) => a.setMiningAlerts([{ id: "disk", level: "warn" }] as never),
      again: (a) => a.setMiningAlerts([{ id: "disk", level: "warn" }] as never),
      replaced: false,
    },
    { name: "a fee market that changed", first: (a) => a.patch({ feeMarket: copy(FEES) }), again: (a) => a.patch({ feeMarket: { ...FEES, min_gas_price_wei: "8" } }), replaced: true },
    {
      name: "a fee market whose deep member changed",
      first: (a) => a.patch({ feeMarket: copy(FEES) }),
      again: (a) => a.patch({ feeMarket: { ...copy(FEES), params: { a: { b: "y" } } } }),
      replaced: true,
    },
    { name: "a miner error that changed", first: (a) => a.patchMining({ minerError: "" }), again: (a) => a.patchMining({ minerError: "unreachable" }), replaced: true },
    { name: "a navigation to the page shown (it scrolls back up)", first: (a) => a.navigate("data", "assets"), again: (a) => a.navigate("data", "assets"), replaced: true },
  ];
  it.each(cases)("$name: state replaced $replaced", ({ first, again, replaced }) => {
    const h = harness();
    first(h.actions);
    const before = h.store.getState();
    let told = 0;
    const off = h.store.subscribe(() => (told += 1));
    again(h.actions);
    off();
    expect(h.store.getState() !== before).toBe(replaced);
    expect(told).toBe(replaced ? 1 : 0);
  });
});

describe("sameData", () => {
  it.each([
    ["equal texts", "a", "a", true],
    ["lists of equal objects", [{ a: 1 }, { b: [2] }], [{ a: 1 }, { b: [2] }], true],
    ["lists of other lengths", [1, 2], [1, 2, 3], false],
    ["a list against an object", [1], { 0: 1 }, false],
    ["objects with another key", { a: 1 }, { b: 1 }, false],
    ["objects with one key more", { a: 1 }, { a: 1, b: undefined }, false],
    ["numbers apart from NaN", Number.NaN, Number.NaN, true],
    ["maps are compared as the same value only", new Map([[1, 2]]), new Map([[1, 2]]), false],
    ["members deeper than four levels", { a: { b: { c: { d: { e: 1 } } } } }, { a: { b: { c: { d: { e: 1 } } } } }, false],
  ])("%s: %s", (_name, a, b, same) => {
    expect(sameData(a, b)).toBe(same);
  });
});
