import { ChainApi } from "./chainApi";
import { fakeFetch, json } from "../testing/fakeFetch";
import { makeReaders } from "./readers";
import {
  applyStakingOverview,
  clearOverviewCaches,
  fetchStakingOverview,
  type StakingOverview,
  fetchWalletOverview,
  forgetWalletOverviews,
  loadWalletOverview,
  peekWalletOverview,
  stakingOverviewKey,
  walletOverviewKey,
} from "./overviews";

const GW = "https://gw.example";
const ADDR = "zelk1abc";

afterEach(() => {
  vi.useRealTimers();
  clearOverviewCaches();
});

function setup() {
  const f = fakeFetch(json(200, {}));
  const api = new ChainApi(GW, { fetchImpl: f.fetch });
  return { f, api };
}

describe("overview keys", () => {
  it("trim the chain URL and lower-case addresses, with custom tokens sorted", () => {
    expect(stakingOverviewKey("https://c.example//", "ZELK1A")).toBe("https://c.example|zelk1a");
    expect(walletOverviewKey("https://c.example/", "A", [{ address: "0xB" }, { address: "0xa" }])).toBe("https://c.example|a|0xa,0xb");
  });
});

describe("wallet overview", () => {
  function walletRequest(api: ChainApi, fetchKv: (a: string) => Promise<unknown>) {
    return { api, address: ADDR, chainUrl: GW, customTokens: [{ address: "0xTok" }, { address: "0xBad" }], fetchCustomTokenKv: fetchKv, formatError: (e: unknown) => `E:${(e as Error).message}` };
  }

  it("combines the pieces, marking failures in a fixed order", async () => {
    const { f, api } = setup();
    f.script(`${GW}/accounts/${ADDR}`, json(200, { address: ADDR, balance: "5" }));
    f.script(`${GW}/accounts/${ADDR}/tokens`, json(400, { error: "no" }));
    f.script(`${GW}/accounts/${ADDR}/txs?limit=50`, json(200, { transactions: [{ hash: "h" }] }));
    f.script(`${GW}/fee-market`, json(400, { error: "no" }));
    const partials: unknown[] = [];
    // The owner's balance entry, written in capitals; the token's own entry is not the owner's.
    const kv = (a: string) => (a === "0xTok" ? Promise.resolve({ entries: { [`BAL:${ADDR.toUpperCase()}`]: "9", "bal:0xtok": "4" } }) : Promise.reject(new Error("down")));
    const got = await fetchWalletOverview(walletRequest(api, kv), (p) => partials.push(p));
    expect(got).toMatchObject({
      account: { balance: "5" },
      tokens: [],
      txs: [{ hash: "h" }],
      customBalances: { "0xtok": "9", "0xbad": "" },
      failed: ["tokens", "fee", "custom"],
      loadError: "",
    });
    expect(partials.length).toBe(7);
  });

  it("makes one set of requests for two loads together, a new set after 10 s, and peeks the old value meanwhile", async () => {
    vi.useFakeTimers();
    const { f, api } = setup();
    const request = walletRequest(api, () => Promise.resolve({}));
    f.script(`${GW}/accounts/${ADDR}`, json(200, { balance: "5" }));
    const [a, b] = await Promise.all([loadWalletOverview(request), loadWalletOverview(request)]);
    expect(a.source).toBe("network");
    expect(b.data).toBe(a.data);
    const firstSet = f.calls.length;
    expect(firstSet).toBe(5);
    expect((await loadWalletOverview(request)).source).toBe("fresh");
    expect(f.calls.length).toBe(firstSet);
    vi.advanceTimersByTime(10_000);
    f.script(`${GW}/accounts/${ADDR}`, json(200, { balance: "77" }));
    const third = loadWalletOverview(request);
    expect(peekWalletOverview(request)?.account?.balance).toBe("5");
    expect((await third).data.account?.balance).toBe("77");
    expect(f.calls.length).toBe(firstSet * 2);
  });

  it("reads a wallet again within its time to live once a transfer has ended", async () => {
    const { f, api } = setup();
    const request = walletRequest(api, () => Promise.resolve({}));
    f.script(`${GW}/accounts/${ADDR}`, json(200, { balance: "5" }));
    await loadWalletOverview(request);
    expect((await loadWalletOverview(request)).source).toBe("fresh");
    forgetWalletOverviews();
    expect(peekWalletOverview(request)).toBeUndefined();
    f.script(`${GW}/accounts/${ADDR}`, json(200, { balance: "6" }));
    const again = await loadWalletOverview(request);
    expect(again.source).toBe("network");
    expect(again.data.account?.balance).toBe("6");
  });
});

describe("staking overview", () => {
  it("reads every piece for an address and prefers the delegation error", async () => {
    const { f, api } = setup();
    const C = "https://chain.example";
    f.script(`${C}/validators`, json(200, { validators: [{ operator: "v1" }] }));
    f.script(`${C}/validators/delegations?delegator=${ADDR}`, json(500, { error: "delegations down" }));
    f.script(`${C}/validators/unbonding?delegator=${ADDR}`, json(200, { entries: [{ amount: "1" }] }));
    f.script(`${C}/validators/rewards?delegator=${ADDR}`, json(200, { rewards: [{ validator: "V1", amount: "3" }] }));
    f.script(`${GW}/status`, json(200, { unbonding_time_seconds: 1_814_400 }));
    f.script(`${GW}/accounts/${ADDR}/txs?limit=100`, json(200, { transactions: [1, 2] }));
    const partials: Partial<StakingOverview>[] = [];
    const got = await fetchStakingOverview(
      {
        api,
        chainUrl: C,
        address: ADDR,
        readers: makeReaders(f.fetch),
        formatError: () => "validators failed",
        formatDelegationError: (e) => `D:${(e as Error).message}`,
      },
      (part) => partials.push(part),
    );
    expect(got).toEqual({
      validators: [{ operator: "v1" }],
      unbondDays: 21,
      delegations: [],
      unbonding: [{ amount: "1" }],
      rewards: { v1: "3" },
      txs: [1, 2],
      error: "D:delegations down",
      unread: ["delegations"],
    });
    // Each report holds the parts read so far and nothing else: never an empty stand-in.
    expect(partials).toHaveLength(6);
    for (const part of partials) expect(Object.keys(part)).not.toContain("delegations");
    expect(Object.keys(partials.at(-1)!).sort()).toEqual(["rewards", "txs", "unbondDays", "unbonding", "validators"]);
  });

  it("applies only what was read over what a page shows", () => {
    const shown: StakingOverview = { validators: [1], unbondDays: 21, delegations: [{ validator: "v", amount: "5" }], unbonding: [2], rewards: { v: "3" }, txs: [3], error: "" };
    expect(applyStakingOverview(shown, { rewards: { v: "4" } })).toEqual({ ...shown, rewards: { v: "4" } });
    const next: StakingOverview = { validators: [9], unbondDays: undefined, delegations: [], unbonding: [], rewards: {}, txs: [], error: "D:down", unread: ["delegations", "rewards"] };
    expect(applyStakingOverview(shown, next)).toEqual({ ...shown, validators: [9], unbondDays: undefined, unbonding: [], txs: [], error: "D:down" });
  });
});
