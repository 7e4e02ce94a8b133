// @vitest-environment node
// The gateway client against fakenet's gateway over real loopback HTTP.
import { ChainApi } from "../../src/chain/chainApi";
import { discoverGateways } from "../../src/chain/discovery";
import { type Fakenet, fakenetBinary, startFakenet } from "../../src/testing/startFakenet";

// A loopback port nothing listens on: connections are refused at once.
const DEAD = "http://127.0.0.1:9";
const CHAIN_LISTED = "http://127.0.0.1:9/listed";

const state = {
  chain_id: "zelk-testnet-v2",
  gateway: {
    params: { gateway_endpoints: [CHAIN_LISTED, "not a url"], min_miner_stake: "5" },
    status_extra: { unbonding_time_seconds: 86_400 },
    miners: {
      "0x00000000000000000000000000000000000000a1": { endpoint: "https://miner1.example.org:9000/", status: "active" },
      "0x00000000000000000000000000000000000000a2": { endpoint: "http://127.0.0.1:9001", status: "active" },
      "0x00000000000000000000000000000000000000a3": { endpoint: "https://miner3.example.org", status: "jailed" },
    },
  },
};

// ctest names the program; a plain run without a build tree has no fakenet to start.
const available = fakenetBinary() !== undefined;

describe.skipIf(!available)("chain client against fakenet", () => {
  let net: Fakenet;
  beforeAll(async () => {
    net = await startFakenet(state);
  });
  afterAll(async () => {
    await net?.stop();
  });

  it("reads the chain id, the parameters and the empty record of an unknown account", async () => {
    const api = new ChainApi(net.gateway);
    await expect(api.getChainId()).resolves.toBe("zelk-testnet-v2");
    await expect(api.getStorageParams()).resolves.toMatchObject({ min_miner_stake: "5" });
    await expect(api.getAccount("zelk1unknown")).resolves.toMatchObject({ address: "zelk1unknown", balance: "0", denom: "wei" });
    await expect(api.getBalance("zelk1unknown")).rejects.toMatchObject({ status: 404, kind: "http", message: "account not found" });
  });

  it("keeps only active miners at public endpoints", async () => {
    const api = new ChainApi(net.gateway);
    await expect(api.getActiveMiners()).resolves.toEqual([{ endpoint: "https://miner1.example.org:9000", address: "0x00000000000000000000000000000000000000a1" }]);
  });

  it("fails over from a refused gateway to fakenet and stays there", async () => {
    const api = new ChainApi(DEAD, {
      endpoints: [
        { url: DEAD, sources: ["builtin"] },
        { url: net.gateway, sources: ["builtin"] },
      ],
    });
    await expect(api.getChainId()).resolves.toBe("zelk-testnet-v2");
    expect(api.getBaseUrl()).toBe(net.gateway);
  });

  it("ranks fakenet first, reads the chain's gateway list from it and merges it", async () => {
    const found = await discoverGateways({ builtin: [DEAD, net.gateway], timeoutMs: 10_000 });
    expect(found.map((c) => c.url)).toEqual([net.gateway, DEAD, CHAIN_LISTED]);
    expect(found[0]).toMatchObject({ sources: ["builtin"], downloadTarget: true });
    expect(found[0]!.latencyMs).toBeGreaterThanOrEqual(0);
    expect(found[2]).toMatchObject({ sources: ["chain"] });
    expect(found[2]!.latencyMs).toBeUndefined();
  });
});
