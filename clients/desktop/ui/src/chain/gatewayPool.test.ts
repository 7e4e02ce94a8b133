import { TESTNET_RPC } from "../state/defaults";
import { TESTNET_GATEWAY_CN, TESTNET_GATEWAY_SECONDARY, builtinGatewayUrls } from "./builtinGateways";
import { GatewayPool, type GatewayCandidate } from "./gatewayPool";
import { gatewayNetworkKey, normalizeGatewayUrl } from "./gatewayUrl";

const A = "https://a.example";
const B = "https://b.example";
const C = "https://c.example";

function cand(url: string, extra: Partial<GatewayCandidate> = {}): GatewayCandidate {
  return { url, sources: ["builtin"], ...extra };
}

describe("GatewayPool failover", () => {
  it("walks the list once, then gives nothing for 60 s, then starts the ring again", () => {
    let now = 1_000;
    const pool = new GatewayPool([cand(A), cand(B), cand(C)], { now: () => now });
    expect(pool.current()).toBe(A);
    expect(pool.failover()).toBe(B);
    expect(pool.failover()).toBe(C);
    expect(pool.failover()).toBeUndefined();
    now += 59_999;
    expect(pool.failover()).toBeUndefined();
    expect(pool.current()).toBe(C);
    now += 1;
    expect(pool.failover()).toBe(A);
    expect(pool.failover()).toBe(B);
  });

  it("keeps the current gateway through a refresh that still holds it, wherever it now stands", () => {
    const pool = new GatewayPool([cand(A), cand(B), cand(C)]);
    pool.failover();
    pool.refresh([cand(C), cand(A), cand(B)]);
    expect(pool.current()).toBe(B);
    expect(pool.failover()).toBeUndefined();
  });

  it("returns to the first candidate when a refresh drops the current one, and ignores an empty refresh", () => {
    const pool = new GatewayPool([cand(A), cand(B)]);
    pool.failover();
    pool.refresh([]);
    expect(pool.current()).toBe(B);
    pool.refresh([cand(C), cand(A)]);
    expect(pool.current()).toBe(C);
  });

  it("clears the exhausted ring on refresh", () => {
    let now = 0;
    const pool = new GatewayPool([cand(A)], { now: () => now });
    expect(pool.failover()).toBeUndefined();
    pool.refresh([cand(A), cand(B)]);
    now += 1;
    expect(pool.failover()).toBe(B);
  });
});

describe("GatewayPool downloadBase", () => {
  it("moves downloads off a gateway that refuses them, to the fastest answering one that serves them", () => {
    const pool = new GatewayPool([cand(A, { latencyMs: 5, downloadTarget: false }), cand(B, { latencyMs: 40, downloadTarget: true }), cand(C, { latencyMs: 20, downloadTarget: true })]);
    expect(pool.downloadBase(A)).toBe(C);
    expect(pool.downloadBase(`${A}/`)).toBe(C);
    expect(pool.downloadBase(B)).toBe(B);
  });

  it("uses the refusing gateway anyway when it is the only one that answered", () => {
    const pool = new GatewayPool([cand(A, { latencyMs: 5, downloadTarget: false }), cand(B)]);
    expect(pool.downloadBase(A)).toBe(A);
  });
});

describe("gateway URLs", () => {
  it.each([
    ["  https://GW.example:8443/rpc///  ", "https://gw.example:8443/rpc"],
    ["https://gw.example/rpc?x=1#f", "https://gw.example/rpc"],
    ["http://gw.example/", "http://gw.example"],
    ["ftp://gw.example", undefined],
    ["gw.example", undefined],
    ["", undefined],
  ])("%j has the normal form %j", (text, want) => {
    expect(normalizeGatewayUrl(text)).toBe(want);
  });

  it("keys a network by its gateway's host", () => {
    expect(gatewayNetworkKey("https://GW.example:8443/rpc")).toBe("gw.example:8443");
    expect(gatewayNetworkKey(" Not A Url// ")).toBe("not a url");
  });

  it("adds the further test-network gateways only on the test network's host", () => {
    expect(builtinGatewayUrls(TESTNET_RPC)).toEqual([TESTNET_RPC, TESTNET_GATEWAY_SECONDARY, TESTNET_GATEWAY_CN]);
    expect(builtinGatewayUrls(A)).toEqual([A]);
  });
});
