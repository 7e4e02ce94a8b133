import { discoverGateways, mergeGateways, parseChainGateways, probeGateway, rankGateways } from "./discovery";
import { fakeFetch, json } from "../testing/fakeFetch";

const A = "https://a.example";
const B = "https://b.example";
const C = "https://c.example";

afterEach(() => {
  vi.useRealTimers();
});

describe("mergeGateways", () => {
  it("keeps first appearance, adds sources, and drops URLs without a normal form", () => {
    expect(mergeGateways([`${A}/`, "ftp://x", B], [B, C, "junk"])).toEqual([
      { url: A, sources: ["builtin"] },
      { url: B, sources: ["builtin", "chain"] },
      { url: C, sources: ["chain"] },
    ]);
  });
});

describe("parseChainGateways", () => {
  it.each([
    [{ gateway_endpoints: [A, `${A}/`, "nope", B] }, [A, B]],
    [{ gateway_endpoints: "x", gatewayEndpoints: [C] }, [C]],
    [{ gateway_endpoints: [], gatewayEndpoints: [C] }, []],
    [[A], []],
    [null, []],
  ])("%j gives %j", (params, want) => {
    expect(parseChainGateways(params)).toEqual(want);
  });
});

describe("probing and ranking", () => {
  it("orders answering gateways by latency, then the silent ones in their given order", async () => {
    vi.useFakeTimers();
    const f = fakeFetch();
    f.script(`${A}/status`, { fail: "network" });
    f.script(`${B}/status`, json(200, {}, { delayMs: 300 }));
    f.script(`${C}/status`, json(200, {}, { delayMs: 100 }));
    const d = "https://d.example";
    f.script(`${d}/status`, { status: 500, body: "" });
    const done = rankGateways(mergeGateways([A, B, C, d], []), f.fetch, 3000);
    await vi.advanceTimersByTimeAsync(400);
    const ranked = await done;
    expect(ranked.map((c) => c.url)).toEqual([C, B, A, d]);
    expect(ranked.map((c) => c.latencyMs)).toEqual([100, 300, undefined, undefined]);
  });

  it("counts a gateway that answers after the time-out as silent", async () => {
    vi.useFakeTimers();
    const f = fakeFetch();
    f.script(`${A}/status`, json(200, {}, { delayMs: 5000 }));
    const done = probeGateway(A, f.fetch, 3000);
    await vi.advanceTimersByTimeAsync(3000);
    expect(await done).toBeUndefined();
  });

  it.each([
    [json(200, { download_target: false }), false],
    [json(200, { download_target: "false" }), true],
    [{ status: 200, body: "not json" }, true],
  ])("reads download_target from %j as %s", async (step, want) => {
    const f = fakeFetch();
    f.script(`${A}/status`, step);
    expect((await probeGateway(A, f.fetch))?.downloadTarget).toBe(want);
  });
});

describe("discoverGateways", () => {
  it("returns the built-in list in its order without reading /params when none answers", async () => {
    const f = fakeFetch();
    f.script(`${A}/status`, { fail: "network" });
    f.script(`${B}/status`, { fail: "network" });
    const found = await discoverGateways({ builtin: [A, B], fetchImpl: f.fetch });
    expect(found.map((c) => c.url)).toEqual([A, B]);
    expect(f.calls.some((c) => c.url.endsWith("/params"))).toBe(false);
  });

  it("reads the chain's gateways from the fastest answering one and ranks the merge", async () => {
    vi.useFakeTimers();
    const f = fakeFetch();
    f.script(`${A}/status`, json(200, {}, { delayMs: 200 }));
    f.script(`${B}/status`, json(200, {}, { delayMs: 50 }));
    f.script(`${C}/status`, json(200, {}, { delayMs: 10 }));
    f.script(`${B}/params`, json(200, { gateway_endpoints: [C, A] }));
    const done = discoverGateways({ builtin: [A, B], fetchImpl: f.fetch });
    await vi.advanceTimersByTimeAsync(1000);
    const found = await done;
    expect(found.map((c) => [c.url, c.sources])).toEqual([
      [C, ["chain"]],
      [B, ["builtin"]],
      [A, ["builtin", "chain"]],
    ]);
    expect(f.calls.filter((c) => c.url.endsWith("/params")).map((c) => c.url)).toEqual([`${B}/params`]);
  });

  it("keeps the ranked built-in list when /params fails", async () => {
    const f = fakeFetch();
    f.script(`${A}/status`, json(200, {}));
    f.script(`${A}/params`, { status: 502, body: "" });
    const found = await discoverGateways({ builtin: [A], fetchImpl: f.fetch });
    expect(found.map((c) => c.url)).toEqual([A]);
    expect(f.calls.filter((c) => c.url.endsWith("/status"))).toHaveLength(1);
  });
});
