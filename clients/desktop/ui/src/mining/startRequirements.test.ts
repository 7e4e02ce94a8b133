import { readVectorFile } from "../../test/vectors";
import {
  MIN_MINING_STAKE_WEI,
  OFFICIAL_TESTNET_CHAIN_RPC,
  WEI_PER_OST,
  capacityPendingForStart,
  defaultMinerChainRpc,
  effectiveMiningStakeWei,
  isHttpEndpoint,
  isListenAddr,
  isMultiaddr,
  isPeerList,
  isStakeText,
  minerStakeIsLive,
  miningDataDirLocked,
  miningMinFreeDiskBytes,
  miningStakeFloorWei,
  miningStartRequirement,
  resolveMinerChainRpc,
  stakeAfterTopUpWei,
} from "./startRequirements";

const ost = (n: number) => BigInt(Math.round(n * 1000)) * (WEI_PER_OST / 1000n);

describe("miningStartRequirement", () => {
  it.each([
    {
      name: "unregistered wallet needs the stake plus the fee reserve",
      input: { balanceWei: ost(1500), targetStakeWei: ost(1500), onChainStakeWei: 0n, minerStatus: null },
      want: { needWei: ost(1501), alreadyStaked: false, ok: false },
    },
    {
      name: "a degraded miner with enough stake needs only the reserve",
      input: { balanceWei: ost(0.5), targetStakeWei: ost(1500), onChainStakeWei: ost(2000), minerStatus: "degraded" },
      want: { needWei: ost(1), alreadyStaked: true, ok: false },
    },
    {
      name: "an exiting miner's stake no longer counts",
      input: { balanceWei: ost(0.5), targetStakeWei: ost(1500), onChainStakeWei: ost(2000), minerStatus: "exiting" },
      want: { needWei: ost(1501), alreadyStaked: false, ok: false },
    },
    {
      name: "an active miner below the target must stake again",
      input: { balanceWei: ost(2000), targetStakeWei: ost(1500), onChainStakeWei: ost(1499), minerStatus: "active" },
      want: { needWei: ost(1501), alreadyStaked: false, ok: true },
    },
    {
      name: "a balance exactly at the need is enough",
      input: { balanceWei: ost(1), targetStakeWei: ost(500), onChainStakeWei: ost(500), minerStatus: "active" },
      want: { needWei: ost(1), alreadyStaked: true, ok: true },
    },
  ])("$name", ({ input, want }) => {
    expect(miningStartRequirement(input)).toEqual(want);
  });

  it("which refusal text applies follows alreadyStaked", () => {
    const key = (r: { alreadyStaked: boolean }) => (r.alreadyStaked ? "min_err_gas_short" : "min_err_balance_short");
    expect(key(miningStartRequirement({ balanceWei: ost(1500), targetStakeWei: ost(1500), onChainStakeWei: 0n, minerStatus: null }))).toBe("min_err_balance_short");
    expect(key(miningStartRequirement({ balanceWei: ost(0.5), targetStakeWei: ost(1500), onChainStakeWei: ost(2000), minerStatus: "degraded" }))).toBe("min_err_gas_short");
  });
});

describe("stake figures", () => {
  it("the floor is the larger of the chain minimum and 500 tokens", () => {
    expect(MIN_MINING_STAKE_WEI).toBe(500n * 10n ** 18n);
    expect(miningStakeFloorWei(ost(100))).toBe(ost(500));
    expect(miningStakeFloorWei(ost(800))).toBe(ost(800));
  });

  it.each([
    ["active", true],
    ["degraded", true],
    ["exiting", false],
    ["exited", false],
    ["", false],
    [null, false],
  ])("status %s live=%s", (status, live) => {
    expect(minerStakeIsLive(status)).toBe(live);
  });

  it("effective stake, top-up and the two settings locks", () => {
    expect(effectiveMiningStakeWei(ost(700), ost(900))).toBe(ost(700));
    expect(effectiveMiningStakeWei(0n, ost(900))).toBe(ost(900));
    expect(stakeAfterTopUpWei(ost(900), ost(100))).toBe(ost(1000));
    expect(miningDataDirLocked(true, 1)).toBe(true);
    expect(miningDataDirLocked(true, 0)).toBe(false);
    expect(miningDataDirLocked(false, 10)).toBe(false);
    expect(capacityPendingForStart(true, 100, 200)).toBe(true);
    expect(capacityPendingForStart(true, 200, 200)).toBe(false);
    expect(capacityPendingForStart(false, 100, 200)).toBe(false);
  });

  it.each([
    // The native start's floors: 300 GiB and 100 GiB.
    ["mainnet", 322_122_547_200],
    ["Mainnet", 107_374_182_400],
    ["testnet", 107_374_182_400],
    ["", 107_374_182_400],
    ["devnet", 107_374_182_400],
  ])("free-disk minimum of %j is %d", (network, want) => {
    expect(miningMinFreeDiskBytes(network)).toBe(want);
  });
});

describe("field checks", () => {
  it.each([
    [":9090", true],
    ["127.0.0.1:19091", true],
    ["[::1]:9090", true],
    ["node-1.local:8080", true],
    [" :9090 ", true],
    ["", true],
    [":99999", true],
    ["9090", false],
    [":", false],
    ["host:123456", false],
    ["host:", false],
    ["[::1]9090", false],
  ])("isListenAddr(%j) = %s", (text, want) => {
    expect(isListenAddr(text)).toBe(want);
  });

  it.each([
    ["", true],
    ["http://1.2.3.4:9090", true],
    ["HTTPS://node.example", true],
    ["ftp://node.example", false],
    ["http:/node.example", false],
    ["http://", false],
    ["node.example:9090", false],
  ])("isHttpEndpoint(%j) = %s", (text, want) => {
    expect(isHttpEndpoint(text)).toBe(want);
  });

  // The cases the native check of a mining start reads too: both sides agree on each.
  it.each(readVectorFile<{ cases: { text: string; ok: boolean }[] }>("desktop_http_urls.json").cases.map((c) => [c.text, c.ok] as const))(
    "isHttpEndpoint(%j) = %s, as the native check says",
    (text, want) => {
      expect(isHttpEndpoint(text)).toBe(want);
    },
  );

  it.each([
    ["/ip4/192.0.2.1/tcp/4001", true],
    ["/ip6/::1/udp/4001", true],
    ["/dns4/node.example/tcp/4001/p2p/12D3KooW", true],
    ["/ip4/192.0.2.1", false],
    ["ip4/192.0.2.1/tcp/1", false],
    ["/ip4/192.0.2.1/tcp/123456", false],
    ["/http/x/tcp/1", false],
    ["", false],
  ])("isMultiaddr(%j) = %s", (text, want) => {
    expect(isMultiaddr(text)).toBe(want);
  });

  it.each([
    ["", true],
    [" , ", true],
    ["/ip4/192.0.2.1/tcp/4001, /ip6/::1/udp/4001", true],
    ["/ip4/192.0.2.1/tcp/4001,/ip4/192.0.2.1", false],
  ])("isPeerList(%j) = %s", (text, want) => {
    expect(isPeerList(text)).toBe(want);
  });

  it.each([
    ["500", true],
    ["0.5", true],
    ["", true],
    ["1." + "1".repeat(18), true],
    ["1e3", false],
    ["-1", false],
    ["1.", false],
    ["1." + "1".repeat(19), false],
  ])("isStakeText(%j) = %s", (text, want) => {
    expect(isStakeText(text)).toBe(want);
  });
});

describe("miner chain RPC", () => {
  it("an official test gateway implies the official chain RPC, any other gateway none", () => {
    expect(resolveMinerChainRpc("  ", "https://testnet.rpc.zelk.network/rpc")).toBe(OFFICIAL_TESTNET_CHAIN_RPC);
    expect(resolveMinerChainRpc("", "https://TESTNET-GATEWAY.zelk.network")).toBe(OFFICIAL_TESTNET_CHAIN_RPC);
    expect(resolveMinerChainRpc("", "https://gateway.example")).toBe("");
    expect(resolveMinerChainRpc(" http://127.0.0.1:26657 ", "https://testnet.rpc.zelk.network")).toBe("http://127.0.0.1:26657");
    expect(defaultMinerChainRpc("")).toBe("");
    expect(defaultMinerChainRpc("not a url")).toBe("");
    expect(OFFICIAL_TESTNET_CHAIN_RPC).toMatch(/^http:\/\/[^/]+:26657$/);
  });
});
