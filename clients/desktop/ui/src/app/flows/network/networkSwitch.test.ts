// The network switch: the main network is refused while it is not live; the test network's
// gateway must be reachable and report the test network's chain id.
import { TESTNET_RPC } from "../../../chain/networkUrls";
import { say } from "../../../texts/phrase";
import { planNetworkSwitch } from "./networkSwitch";

const GATEWAY = "http://127.0.0.1:4100";

describe("switching networks", () => {
  it.each([
    ["the main network is refused", "mainnet", GATEWAY, async () => ({ chain_id: "zelk-mainnet" }), { ok: false, notice: expect.stringMatching(/^Mainnet is not live yet/) }],
    ["the test network with its chain id", "testnet", GATEWAY, async () => ({ chain_id: "zelk-testnet-v2" }), { ok: true, network: "testnet", chainUrl: GATEWAY, notice: "Switched to Testnet." }],
    ["a chain id in double quotes", "testnet", GATEWAY, async () => ({ chainId: '"zelk-testnet-v2"' }), { ok: true, chainUrl: GATEWAY }],
    ["another network's chain id", "testnet", GATEWAY, async () => ({ chain_id: "zelk-local-1" }), { ok: false, notice: expect.stringContaining("wanted zelk-testnet-v2, got zelk-local-1") }],
    ["no chain id", "testnet", GATEWAY, async () => ({}), { ok: false, notice: expect.stringContaining("got —") }],
    ["an unreachable gateway", "testnet", GATEWAY, () => Promise.reject(new Error("refused")), { ok: false, notice: `Could not reach ${GATEWAY}. Kept the previous connection.` }],
  ] as const)("%s", async (_, network, url, read, outcome) => {
    const { notice, ...rest } = await planNetworkSwitch(network, { testnetUrl: url }, read);
    const { notice: wanted, ...wantedRest } = outcome as { notice?: unknown };
    expect(rest).toEqual(expect.objectContaining(wantedRest));
    if (wanted !== undefined) expect(say("en", notice)).toEqual(wanted);
  });

  it("a blank saved gateway asks the built-in one", async () => {
    const asked: string[] = [];
    const outcome = await planNetworkSwitch("testnet", { testnetUrl: "  " }, async (u) => (asked.push(u), { chain_id: "zelk-testnet-v2" }));
    expect(asked).toEqual([TESTNET_RPC]);
    expect(outcome).toMatchObject({ ok: true, chainUrl: TESTNET_RPC });
    expect(say("zh", outcome.notice)).toBe("已切换到测试网。");
    expect(say("en", outcome.notice)).toBe("Switched to Testnet.");
  });
});
