import { isChainIdForNetwork, normalizeChainId } from "./chainId";
import { STORAGE_KEY, extraGatewayError, readExtraGateways, writeExtraGateways } from "./extraGateways";
import { isUsableMinerEndpoint, usableEndpointOrigins } from "./minerEndpoint";

const CONFIGURED = "https://gw.example/rpc";

describe("user-added gateways", () => {
  it("reads the first four valid URLs of a network, each once", () => {
    const six = ["https://1.example", "ftp://bad", "https://2.example/", "https://2.example", "https://3.example", "https://4.example", "https://5.example"];
    window.localStorage.setItem(STORAGE_KEY, JSON.stringify({ "gw.example": six, other: "x" }));
    expect(readExtraGateways(window.localStorage, CONFIGURED)).toEqual(["https://1.example", "https://2.example", "https://3.example"]);
  });

  it("gives an empty list for a document that does not parse", () => {
    window.localStorage.setItem(STORAGE_KEY, "{nope");
    expect(readExtraGateways(window.localStorage, CONFIGURED)).toEqual([]);
  });

  it("writes a normalised list and removes a network whose list becomes empty, keeping the others", () => {
    writeExtraGateways(window.localStorage, "https://other.example", ["https://x.example"]);
    writeExtraGateways(window.localStorage, CONFIGURED, ["https://a.example/", "https://a.example", "bad", "https://b.example", "https://c.example", "https://d.example", "https://e.example"]);
    expect(JSON.parse(window.localStorage.getItem(STORAGE_KEY)!)).toEqual({
      "other.example": ["https://x.example"],
      "gw.example": ["https://a.example", "https://b.example", "https://c.example", "https://d.example"],
    });
    writeExtraGateways(window.localStorage, CONFIGURED, []);
    expect(JSON.parse(window.localStorage.getItem(STORAGE_KEY)!)).toEqual({ "other.example": ["https://x.example"] });
  });

  it.each([
    [[], "ftp://gw.example", "invalid"],
    [[], "https://gw.example/rpc/", "primary"],
    [["https://a.example/"], "https://a.example", "duplicate"],
    [["https://a.example", "https://b.example", "https://c.example", "https://d.example"], "https://e.example", "limit"],
    [["https://a.example"], "https://e.example", undefined],
  ])("list %j, candidate %s: %s", (list, candidate, want) => {
    expect(extraGatewayError(list, candidate, CONFIGURED)).toBe(want);
  });
});

describe("chain ids", () => {
  it.each([
    ['  "zelk-mainnet" ', "zelk-mainnet"],
    ['"zelk-mainnet', ""],
    ['"', ""],
    [" zelk-testnet-v2 ", "zelk-testnet-v2"],
    [7, ""],
  ])("%j normalises to %j", (value, want) => {
    expect(normalizeChainId(value)).toBe(want);
  });

  it("matches a network's expected id", () => {
    expect(isChainIdForNetwork('"zelk-mainnet"', "mainnet")).toBe(true);
    expect(isChainIdForNetwork("zelk-mainnet", "testnet")).toBe(false);
    expect(isChainIdForNetwork("zelk-testnet-v2", "devnet")).toBe(true);
  });
});

describe("isUsableMinerEndpoint", () => {
  it.each([
    ["172.31.0.1", false],
    ["169.254.1.1", false],
    ["http://[fe80::1]:8080", false],
    ["[fe80::1]:8080", false],
    ["http://[::ffff:10.0.0.1]/", false],
    ["http://[::ffff:8.8.8.8]/", true],
    ["http://[::1]/", false],
    ["http://[fd12::1]/", false],
    ["http://[ff02::1]/", false],
    ["http://[2001:db8::1]/", true],
    ["172.32.0.1", true],
    ["100.64.0.1:9000", true],
    ["miner.example.org", true],
    ["miner.example.org:9000", false],
    ["https://miner.example.org:9000/x", true],
    ["ftp://miner.example.org", false],
    ["http://localhost:8080", false],
    ["http://a.localhost", false],
    ["http://localhost.:8080", false],
    ["http://a.localhost./", false],
    ["miner.example.org.", true],
    ["127.0.0.1:80", false],
    ["10.1.2.3", false],
    ["192.168.1.1", false],
    ["0.1.2.3", false],
    ["  ", false],
  ])("%s is %s", (endpoint, want) => {
    expect(isUsableMinerEndpoint(endpoint)).toBe(want);
  });

  it("gives the origins of usable endpoints once each", () => {
    expect(usableEndpointOrigins(["https://m.example/a", "https://m.example/b", "http://10.0.0.1", "http://n.example:81"])).toEqual(["https://m.example", "http://n.example:81"]);
  });
});
