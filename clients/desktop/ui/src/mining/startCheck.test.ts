import { checkMiningStart, type MiningStartFacts } from "./startCheck";
import { WEI_PER_OST } from "./startRequirements";

const ost = (n: number) => BigInt(n) * WEI_PER_OST;
const ready: MiningStartFacts = {
  locale: "en",
  hasBridge: true,
  walletUnlocked: true,
  walletAddress: "0xAbC0000000000000000000000000000000000001",
  cleanupRunning: false,
  minerRunning: false,
  runningMinerAddress: "",
  dataDir: { blocked: false, dir: "/data/miner", hasShards: false, owner: null, sameOwner: false },
  redeemAtUnix: null,
  nowUnix: 1_800_000_000,
  network: "testnet",
  diskFreeBytes: 200e9,
  capacityBytes: 100e9,
  enteredStakeWei: ost(600),
  onChainStakeWei: 0n,
  chainMinStakeWei: ost(100),
  balanceWei: ost(1000),
  registered: false,
  minerStatus: null,
};

describe("checkMiningStart", () => {
  it("a ready wallet may start with its capacity", () => {
    expect(checkMiningStart(ready)).toEqual({ ok: true, capacityBytes: 100e9, notice: null });
  });

  it.each<{ name: string; facts: Partial<MiningStartFacts>; key: string; values?: Record<string, string> }>([
    { name: "no bridge", facts: { hasBridge: false, walletUnlocked: false }, key: "min_err_no_control" },
    { name: "no unlocked wallet", facts: { walletUnlocked: false, cleanupRunning: true }, key: "min_err_need_wallet" },
    { name: "clean-up running", facts: { cleanupRunning: true, minerRunning: true, runningMinerAddress: "0x2" }, key: "min_cleanup_running" },
    { name: "other wallet's miner", facts: { minerRunning: true, runningMinerAddress: "0x2" }, key: "min_err_other_wallet_running", values: { owner: "0x2" } },
    {
      name: "foreign data directory",
      facts: { dataDir: { blocked: true, dir: "/d", hasShards: true, owner: "0x9", sameOwner: false } },
      key: "min_err_datadir_foreign",
      values: { dir: "/d", owner: "0x9" },
    },
    { name: "unowned data directory", facts: { dataDir: { blocked: true, dir: "/d", hasShards: true, owner: null, sameOwner: false } }, key: "min_err_datadir_unowned", values: { dir: "/d" } },
    { name: "stake redeeming", facts: { redeemAtUnix: 1_800_000_100 }, key: "min_err_redeeming" },
    { name: "disk unreadable", facts: { diskFreeBytes: null }, key: "min_err_disk_read" },
    { name: "disk under the minimum", facts: { diskFreeBytes: 99.9 * 2 ** 30 }, key: "min_err_disk_min", values: { free: "99.9 GiB", min: "100.0 GiB" } },
    { name: "a floor given in place of the network's", facts: { minFreeDiskBytes: 1e9, diskFreeBytes: 0.5e9 }, key: "min_err_disk_min", values: { free: "476.8 MiB", min: "953.7 MiB" } },
    { name: "mainnet minimum", facts: { network: "mainnet", diskFreeBytes: 299.9 * 2 ** 30 }, key: "min_err_disk_min", values: { free: "299.9 GiB", min: "300.0 GiB" } },
    { name: "stake under the floor", facts: { enteredStakeWei: ost(400) }, key: "min_err_stake_short", values: { min: "500 ZELK", current: "400 ZELK" } },
    {
      name: "chain minimum above the floor",
      facts: { enteredStakeWei: 0n, onChainStakeWei: ost(700), chainMinStakeWei: ost(800) },
      key: "min_err_stake_short",
      values: { min: "800 ZELK", current: "700 ZELK" },
    },
    { name: "balance short", facts: { balanceWei: ost(600) }, key: "min_err_balance_short", values: { stake: "600 ZELK", need: "601 ZELK", balance: "600 ZELK" } },
    {
      name: "gas short for a live stake",
      facts: { registered: true, minerStatus: "active", onChainStakeWei: ost(600), balanceWei: WEI_PER_OST / 2n },
      key: "min_err_gas_short",
      values: { stake: "600 ZELK", need: "1 ZELK", balance: "0.5 ZELK" },
    },
  ])("$name", ({ facts, key, values }) => {
    const decision = checkMiningStart({ ...ready, ...facts });
    expect(decision.ok).toBe(false);
    if (decision.ok) return;
    expect(decision.key).toBe(key);
    if (values) expect(decision.values).toEqual(values);
  });

  it("the same wallet in another letter case, a past redemption and an unreadable balance do not refuse", () => {
    const decision = checkMiningStart({
      ...ready,
      minerRunning: true,
      runningMinerAddress: ready.walletAddress.toLowerCase(),
      redeemAtUnix: ready.nowUnix,
      balanceWei: null,
      dataDir: null,
    });
    expect(decision).toEqual({ ok: true, capacityBytes: 100e9, notice: null });
  });

  it("a floor given in place of the network's lets a small disk start", () => {
    expect(checkMiningStart({ ...ready, minFreeDiskBytes: 1e9, diskFreeBytes: 2e9, capacityBytes: 1e9 })).toEqual({ ok: true, capacityBytes: 1e9, notice: null });
  });

  it("a capacity above the free disk is lowered to it with a notice", () => {
    expect(checkMiningStart({ ...ready, capacityBytes: 300e9 })).toEqual({
      ok: true,
      capacityBytes: 200e9,
      notice: { key: "min_capacity_clamped", values: { size: "186.3 GiB" } },
    });
  });
});
