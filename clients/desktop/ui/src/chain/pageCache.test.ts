import { createPageCache } from "./pageCache";
import { fakeFetch, json } from "../testing/fakeFetch";
import { makeReaders, tokenBalanceOfKv, tokenFromKv, unbondingDaysFromStatus } from "./readers";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("createPageCache", () => {
  it("shares one load per key, serves it fresh for the time to live, then loads again while peek keeps the old value", async () => {
    let now = 0;
    const cache = createPageCache<number>({ ttlMs: 10_000, now: () => now });
    let loads = 0;
    const pending = deferred<number>();
    const loader = () => {
      loads += 1;
      return loads === 1 ? pending.promise : Promise.resolve(loads * 10);
    };
    const a = cache.load("k", loader);
    const b = cache.load("k", loader);
    pending.resolve(7);
    expect(await a).toEqual({ data: 7, source: "network" });
    expect(await b).toEqual({ data: 7, source: "network" });
    expect(loads).toBe(1);
    now = 9_999;
    expect(await cache.load("k", loader)).toEqual({ data: 7, source: "fresh" });
    now = 10_000;
    expect(cache.peek("k")).toEqual({ value: 7, age: 10_000, fresh: false });
    expect(await cache.load("k", loader)).toEqual({ data: 20, source: "network" });
    expect(loads).toBe(2);
  });

  it("forgets a failed load so the next one tries again, and keeps nothing for it", async () => {
    const cache = createPageCache<number>({ ttlMs: 10_000 });
    await expect(cache.load("k", () => Promise.reject(new Error("down")))).rejects.toThrow("down");
    expect(cache.peek("k")).toBeUndefined();
    expect(await cache.load("k", () => Promise.resolve(1))).toEqual({ data: 1, source: "network" });
  });

  it("loads past a fresh entry when forced", async () => {
    const cache = createPageCache<number>({ ttlMs: 10_000 });
    cache.write("k", 1);
    expect(await cache.load("k", () => Promise.resolve(2), { force: true })).toEqual({ data: 2, source: "network" });
  });

  it("drops the least recently written entries beyond its size", () => {
    const cache = createPageCache<number>({ ttlMs: 10_000, maxEntries: 2 });
    cache.write("a", 1);
    cache.write("b", 2);
    cache.write("a", 3);
    cache.write("c", 4);
    expect(cache.peek("b")).toBeUndefined();
    expect(cache.peek("a")?.value).toBe(3);
    expect(cache.peek("c")?.value).toBe(4);
    cache.clear();
    expect(cache.peek("a")).toBeUndefined();
  });
});

const ID = "0f".repeat(32);

describe("lighter readers", () => {
  it.each([
    ["listValidators", (r: ReturnType<typeof makeReaders>) => r.listValidators("https://c.example/"), "https://c.example/validators"],
    ["listDelegations", (r: ReturnType<typeof makeReaders>) => r.listDelegations("https://c.example", "a&b"), "https://c.example/validators/delegations?delegator=a%26b"],
    ["listUnbonding", (r: ReturnType<typeof makeReaders>) => r.listUnbonding("https://c.example", "a"), "https://c.example/validators/unbonding?delegator=a"],
    ["listDelegationRewards", (r: ReturnType<typeof makeReaders>) => r.listDelegationRewards("https://c.example", "a"), "https://c.example/validators/rewards?delegator=a"],
    ["fetchContractKv", (r: ReturnType<typeof makeReaders>) => r.fetchContractKv("https://c.example", "c/x"), "https://c.example/wasm/contracts/c%2Fx/kv"],
    ["getRepairTasks", (r: ReturnType<typeof makeReaders>) => r.getRepairTasks("https://c.example"), "https://c.example/repairs/chain"],
    ["getRepairTasks id", (r: ReturnType<typeof makeReaders>) => r.getRepairTasks("https://c.example", "i"), "https://c.example/repairs/chain?intent_id=i"],
    ["getDASSample", (r: ReturnType<typeof makeReaders>) => r.getDASSample("https://c.example", ID), `https://c.example/das/sample/${ID}?n=6`],
    ["getIntentHealth", (r: ReturnType<typeof makeReaders>) => r.getIntentHealth("https://c.example", ID), `https://c.example/intents/${ID}/health`],
  ])("%s reads %s", async (_name, call, url) => {
    const f = fakeFetch(json(200, {}));
    await call(makeReaders(f.fetch));
    expect(f.calls.map((c) => c.url)).toEqual([url]);
  });

  it("refuses an intent id that is not 64 hexadecimal digits without reading", async () => {
    const f = fakeFetch(json(200, {}));
    const readers = makeReaders(f.fetch);
    await expect(readers.getIntentHealth("https://c.example", "../validators")).rejects.toMatchObject({ code: "invalid_path_segment" });
    await expect(readers.getDASSample("https://c.example", `${ID}?n=1000`)).rejects.toMatchObject({ code: "invalid_path_segment" });
    expect(f.calls).toHaveLength(0);
  });
});

describe("token and staking readers", () => {
  it.each([
    [
      { contract_address: "0xC", entries: { symbol: " TOK ", name: " Token ", decimals: 18, standard: "ERC20" } },
      { address: "0xC", name: "Token", symbol: "TOK", decimals: 18 },
    ],
    [{ entries: { address: "0xE", symbol: "T", decimals: "x" } }, { address: "0xE", name: "", symbol: "T", decimals: 0 }],
    [{ entries: { symbol: "T", standard: "cw721" } }, undefined],
    [{ entries: { symbol: "  " } }, undefined],
  ])("tokenFromKv %j", (answer, want) => {
    expect(tokenFromKv(answer)).toEqual(want);
  });

  it("matches a balance key written in capitals", () => {
    expect(tokenBalanceOfKv({ entries: { "BAL:0XABCDEF": " 42 " } }, "0xAbCdEf")).toBe("42");
    expect(tokenBalanceOfKv({ entries: { "bal:0x1": "1" } }, "0x2")).toBe("");
  });

  it.each([
    [{ unbonding_time_seconds: 1_814_400 }, 21],
    [{ unbonding_time_seconds: 60 }, 1],
    [{ unbonding_time_seconds: 0 }, undefined],
    [{ unbonding_time_seconds: "soon" }, undefined],
    [{}, undefined],
  ])("unbonding days of %j are %s", (status, want) => {
    expect(unbondingDaysFromStatus(status)).toBe(want);
  });
});
