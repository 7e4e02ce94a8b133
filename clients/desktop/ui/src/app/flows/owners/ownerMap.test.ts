import type { AssetRecord } from "../../store/types";
import { assetsWithOwners, type OwnerFacts } from "./ownerMap";

const A = "0xaaaa000000000000000000000000000000000001";
const B = "0xbbbb000000000000000000000000000000000002";
const C = "0xcccc000000000000000000000000000000000003";

const facts = (over: Partial<OwnerFacts> = {}): OwnerFacts => ({
  tasks: [],
  chainAssetIntentIds: [],
  selectedAddress: A,
  walletIntents: {},
  walletAddresses: [A, B],
  ...over,
});

describe("the owner mapping", () => {
  it.each<{ name: string; asset: AssetRecord; facts: OwnerFacts; others?: AssetRecord[]; want: string }>([
    { name: "the upload task by file id", asset: { id: "asset_t1" }, facts: facts({ tasks: [{ id: "t1", master: B }] }), want: B },
    { name: "the upload task by intent id", asset: { id: "x", intentId: "INT-1" }, facts: facts({ tasks: [{ id: "t9", master: B, intentId: "int-1" }] }), want: B },
    { name: "the chain's list of the selected wallet", asset: { id: "x", intentId: "I-2" }, facts: facts({ chainAssetIntentIds: ["i-2"] }), want: A },
    { name: "another wallet's listed intents", asset: { id: "x", intentId: "i-3" }, facts: facts({ walletIntents: { [B]: ["i-3"] } }), want: B },
    {
      name: "the owner most other files have",
      asset: { id: "x" },
      facts: facts(),
      others: [
        { id: "o1", owner: C },
        { id: "o2", owner: C },
        { id: "o3", owner: B },
      ],
      want: C,
    },
    { name: "the first wallet without any known owner", asset: { id: "x" }, facts: facts({ walletAddresses: [B, A] }), want: B },
  ])("$name", ({ asset, facts: f, others = [], want }) => {
    const out = assetsWithOwners([asset, ...others], f);
    expect(out[0]?.owner).toBe(want);
    expect(out.slice(1)).toEqual(others);
  });

  it("a task's owner wins over the chain list, and files that have an owner stay as they are", () => {
    const assets: AssetRecord[] = [
      { id: "asset_t1", intentId: "i-1" },
      { id: "y", owner: C },
    ];
    const out = assetsWithOwners(assets, facts({ tasks: [{ id: "t1", master: B }], chainAssetIntentIds: ["i-1"] }));
    expect(out.map((a) => a.owner)).toEqual([B, C]);
    expect(out[1]).toBe(assets[1]);
  });

  it("gives back the same list when no file lacks an owner", () => {
    const assets: AssetRecord[] = [{ id: "y", owner: C }];
    expect(assetsWithOwners(assets, facts())).toBe(assets);
  });
});
