// The mining page as a person sees it: which sections a tab shows, the start and stop buttons'
// states and tooltips, the session panel, the clean-up counts and the claim button.
import { act } from "react";
import { render } from "../../../test/render";
import { allByRole, byRole, termValue, typeInto } from "../../../test/app/queries";
import { ChainApi } from "../../chain/chainApi";
import { IDLE_MINING_STATUS, toCleanupStatus } from "../../mining/status";
import { miningText, miningTextf } from "../../mining/texts";
import { phrase } from "../../texts/phrase";
import { defaultState } from "../../state/defaults";
import { UNKNOWN_DELETE_TASKS, ZERO_REWARD_SPLIT } from "../../app/store/miningTypes";
import { MiningView } from "./MiningPage";
import type { MiningViewProps } from "./miningViewTypes";

const en = (key: string) => miningText("en", key);
const WALLET = "0x1111111111111111111111111111111111111111";
const OTHER = "0x2222222222222222222222222222222222222222";

function props(over: Partial<MiningViewProps> = {}): MiningViewProps {
  const noop = () => {};
  return {
    tab: "",
    onConfigTabChange: noop,
    api: new ChainApi("http://gw.test"),
    locale: "en",
    config: { ...defaultState().mining, capacity: 2_000_000_000_000, addr: ":9090", endpoint: "http://node.test:9090" },
    chainUrl: "http://gw.test",
    chainStatus: { params: { proof_reward: "1000000000000000000", epoch_interval_seconds: 60, mining_reward_vesting_days: 30 } },
    selectedWallet: { address: WALLET, name: "Main" },
    minerStats: { miner_address: WALLET, status: "active", stake: "500000000000000000000", capacity_bytes: 2_000_000_000_000, rewards: "2500000000000000000", proof_success: 3, proof_failure: 1 },
    minerStatsError: "",
    stakeRequiredWei: 500n * 10n ** 18n,
    rewardSplit: ZERO_REWARD_SPLIT,
    rewardDays: [],
    session: null,
    runtime: IDLE_MINING_STATUS,
    busy: "",
    stakeBusy: "",
    packaged: false,
    bridgePresent: true,
    diskInfo: { freeBytes: 3_000_000_000_000, totalBytes: 4_000_000_000_000 },
    minDiskBytes: 50_000_000_000,
    capacityUnit: "TiB",
    onCapacityUnit: noop,
    deleteTasks: { pending: 0, expired: 0, partial: false, error: "", checkedAt: 1 },
    cleanup: toCleanupStatus({}),
    startRefusal: null,
    onOpenConfig: noop,
    redeemOpening: false,
    legacyRedeemOpen: false,
    networkDiagnostics: null,
    onConfig: noop,
    onStart: noop,
    onStop: noop,
    onStake: noop,
    onRedeem: noop,
    onLegacyRedeemClose: noop,
    onLegacyRedeemConfirm: async () => {},
    onGoCleanup: noop,
    onClaim: noop,
    onRefreshRewards: noop,
    onRefreshDisk: noop,
    onAdjustCapacity: noop,
    onPickDataDir: noop,
    onPickBin: noop,
    onRefreshDeleteTasks: noop,
    onStartCleanup: noop,
    onStopCleanup: noop,
    ...over,
  };
}

// The value beside a label of a card's facts.
const detailValue = (host: HTMLElement, label: string) =>
  [...host.querySelectorAll(".detail-item")].find((item) => item.firstElementChild?.textContent === label)?.lastElementChild?.textContent ?? null;
const start = (host: HTMLElement) => byRole(host, "button", en("min_start")) as HTMLButtonElement;
const running = { ...IDLE_MINING_STATUS, running: true, canStop: true, minerAddress: WALLET, startedAt: 100, pid: 4242 };

describe("the mining page", () => {
  it.each([
    ["", ["mining-status", "mining-cleanup"]],
    ["status", ["mining-status", "mining-cleanup"]],
    ["cleanup", ["mining-status", "mining-cleanup"]],
    ["config", ["mining-stake-config"]],
    ["records", ["mining-records"]],
  ])("with the tab %j shows %j", async (tab, ids) => {
    const view = await render(<MiningView {...props({ tab })} />);
    const shown = ["mining-status", "mining-cleanup", "mining-stake-config", "mining-records"].filter((id) => view.host.querySelector(`#${id}`));
    expect(shown).toEqual(ids);
    await view.unmount();
  });

  it("starts from the start button when nothing blocks it, and stops only a miner that can stop", async () => {
    const onStart = vi.fn();
    const view = await render(<MiningView {...props({ onStart })} />);
    expect(start(view.host).disabled).toBe(false);
    expect(start(view.host).getAttribute("aria-describedby")).toBeNull();
    await act(async () => start(view.host).click());
    expect(onStart).toHaveBeenCalledTimes(1);
    expect((byRole(view.host, "button", en("min_stop")) as HTMLButtonElement).disabled).toBe(true);
    await view.unmount();
  });

  it.each([
    ["a clean-up run, over every other reason", { cleanup: { ...toCleanupStatus({}), running: true }, minerStats: null, config: { ...props().config, chainRpc: "ftp://x" } }, "min_cleanup_running"],
    ["a redemption pending", { minerStats: { ...props().minerStats, redeem_at_unix: Math.floor(Date.now() / 1000) + 3600 } }, "min_start_blocked_redeeming"],
    ["a capacity not yet on the chain", { config: { ...props().config, capacity: 1_000_000_000_000 } }, "min_start_blocked_capacity"],
    ["an invalid chain RPC", { config: { ...props().config, chainRpc: "node:26657" } }, "min_err_chain_rpc"],
    ["a stake below the requirement", { stakeRequiredWei: 600n * 10n ** 18n }, "min_stake_need_first"],
  ])("keeps Start disabled for %s and says why beside it", async (_name, over, key) => {
    const onOpenConfig = vi.fn();
    const view = await render(<MiningView {...props({ ...(over as Partial<MiningViewProps>), onOpenConfig })} />);
    expect(start(view.host).disabled).toBe(true);
    const why = view.host.querySelector(`#${start(view.host).getAttribute("aria-describedby")}`)!;
    expect(why.textContent).toContain(en(key));
    // What the mining config page mends offers the way there.
    const mended = ["min_start_blocked_capacity", "min_err_chain_rpc", "min_stake_need_first"].includes(key);
    expect(allByRole(why, "button", en("min_open_config"))).toHaveLength(mended ? 1 : 0);
    if (mended) await act(async () => byRole(why, "button", en("min_open_config")).click());
    expect(onOpenConfig).toHaveBeenCalledTimes(mended ? 1 : 0);
    await view.unmount();
  });

  it("keeps a refused start's reason on the status card while the miner is stopped", async () => {
    const reason = phrase("min_err_disk_min", { free: "67.2 GiB", min: "100 GiB" });
    const view = await render(<MiningView {...props({ startRefusal: reason })} />);
    expect(byRole(byRole(view.host, "region", en("min_node_title")), "alert").textContent).toBe(miningTextf("en", "min_err_disk_min", { free: "67.2 GiB", min: "100 GiB" }));
    await view.rerender(<MiningView {...props({ startRefusal: reason, runtime: running })} />);
    expect(allByRole(view.host, "alert")).toHaveLength(0);
    await view.unmount();
  });

  it("disables Stop while running when the native side says the miner cannot be stopped", async () => {
    const view = await render(<MiningView {...props({ runtime: { ...running, canStop: false } })} />);
    expect((byRole(view.host, "button", en("min_stop")) as HTMLButtonElement).disabled).toBe(true);
    expect(start(view.host).disabled).toBe(true);
    await view.unmount();
  });

  it("shows the running session with its uptime, rate and proofs, and no negative earnings", async () => {
    const view = await render(<MiningView {...props({ runtime: running, session: { startedAt: Date.now() - 65_000, rewardBaseline: 3 } })} />);
    const hero = byRole(view.host, "group", en("min_session_title"));
    expect(hero.textContent).toContain(en("min_live"));
    expect(hero.querySelector(".mining-hero-value")?.textContent).toBe("0ZELK");
    expect(hero.textContent).toContain(miningTextf("en", "min_session_uptime", { time: "01:05" }));
    expect(hero.textContent).toContain(miningTextf("en", "min_session_rate", { rate: "0" }));
    expect(hero.textContent).toContain(miningTextf("en", "min_session_proofs", { n: 3 }));
    expect(view.host.querySelector(".node-dot.online")).not.toBeNull();
    expect(view.host.textContent).toContain("4242");
    expect((byRole(view.host, "button", en("min_stop")) as HTMLButtonElement).disabled).toBe(false);
    await view.unmount();
  });

  it("labels the session's running hex as an animation", async () => {
    const view = await render(<MiningView {...props({ runtime: running, session: { startedAt: Date.now() - 5_000, rewardBaseline: 0 } })} />);
    const hero = byRole(view.host, "group", en("min_session_title"));
    expect(hero.querySelector(".mining-hero-caption")?.textContent).toBe(en("min_hash_stream_label"));
    await view.unmount();
  });

  // runtime, the miner's reachability, its status on the chain, the line shown
  it.each([
    ["stopped", false, "", "active", "-"],
    ["running, no answer yet", true, "", "active", en("min_reach_none")],
    ["running, active, no way in from outside", true, "none", "active", en("min_reach_local")],
    ["running, not yet active", true, "none", undefined, en("min_reach_none")],
    ["running through a relay", true, "relay", "active", en("min_reach_relay")],
    ["running with a public endpoint", true, "endpoint", "active", en("min_reach_endpoint")],
  ])("says the reachability of a miner %s", async (_name, isRunning, reachability, status, line) => {
    const runtime = isRunning ? { ...running, reachability } : IDLE_MINING_STATUS;
    const minerStats = status === undefined ? null : { ...props().minerStats!, status };
    const view = await render(<MiningView {...props({ runtime, minerStats })} />);
    expect(detailValue(view.host, en("min_reachability"))).toBe(line);
    await view.unmount();
  });

  it("says no endpoint is announced and what a miner without a chain RPC gives up", async () => {
    const view = await render(<MiningView {...props({ config: { ...props().config, endpoint: " ", chainRpc: "" } })} />);
    expect(detailValue(view.host, en("min_endpoint"))).toBe(en("min_endpoint_none"));
    expect(view.host.querySelector("#mining-status")!.textContent).toContain(en("min_repair_off_note"));
    await view.rerender(<MiningView {...props({ config: { ...props().config, chainRpc: "http://127.0.0.1:26657" } })} />);
    expect(detailValue(view.host, en("min_endpoint"))).toBe("http://node.test:9090");
    expect(view.host.textContent).not.toContain(en("min_repair_off_note"));
    await view.unmount();
  });

  it("warns of another wallet's miner and offers to stop it, without the session panel", async () => {
    const view = await render(<MiningView {...props({ runtime: { ...running, minerAddress: OTHER } })} />);
    expect(byRole(view.host, "alert").textContent).toContain(en("min_running_other_wallet"));
    expect(allByRole(view.host, "group", en("min_session_title"))).toEqual([]);
    expect(byRole(view.host, "button", miningTextf("en", "min_other_wallet_stop", { owner: "0x2222...2222" }))).toBeTruthy();
    expect(view.host.querySelector(`#${start(view.host).getAttribute("aria-describedby")}`)!.textContent).toBe(miningTextf("en", "min_start_blocked_other_wallet", { owner: "0x2222...2222" }));
    await view.unmount();
  });

  it.each([
    ["counts cut short", { pending: 0, expired: 0, partial: true, error: "", checkedAt: 1 }, ["≥ 0", "≥ 0"], null],
    ["expired tasks", { pending: 2, expired: 3, partial: false, error: "", checkedAt: 1 }, ["2", "3"], miningTextf("en", "min_cleanup_expired_note", { n: 3 })],
    ["nothing to clean", { pending: 0, expired: 0, partial: false, error: "", checkedAt: 1 }, ["0", "0"], en("min_cleanup_none")],
  ])("shows the clean-up counts for %s", async (_name, deleteTasks, values, note) => {
    const view = await render(<MiningView {...props({ deleteTasks })} />);
    const card = view.host.querySelector("#mining-cleanup")!;
    expect([...card.querySelectorAll(".detail-item strong")].map((e) => e.textContent)).toEqual(values);
    if (note) expect(card.textContent).toContain(note);
    await view.unmount();
  });

  it("shows the clean-up loading, its error, and refuses a run while the miner runs", async () => {
    let view = await render(<MiningView {...props({ deleteTasks: UNKNOWN_DELETE_TASKS })} />);
    expect(view.host.querySelector("#mining-cleanup")!.textContent).toContain(en("min_cleanup_loading"));
    expect((byRole(byRole(view.host, "region", en("min_cleanup_title")), "button", en("min_refresh")) as HTMLButtonElement).disabled).toBe(true);
    await view.unmount();
    view = await render(<MiningView {...props({ deleteTasks: { ...UNKNOWN_DELETE_TASKS, error: "gateway down" }, runtime: running })} />);
    expect(view.host.querySelector("#mining-cleanup")!.textContent).toContain(miningTextf("en", "min_cleanup_error", { reason: "gateway down" }));
    const run = byRole(view.host, "button", en("min_cleanup_run")) as HTMLButtonElement;
    expect(run.disabled).toBe(true);
    expect(run.title).toBe(en("min_cleanup_stop_mining_first"));
    await view.unmount();
  });

  it("fills the vesting bar by the released and pending shares and claims only what is claimable", async () => {
    const onClaim = vi.fn();
    const e18 = 10n ** 18n;
    const split = { totalEarnedWei: 4n * e18, claimedWei: e18, claimableWei: e18, releasedWei: 2n * e18, pendingWei: 2n * e18 };
    const view = await render(<MiningView {...props({ rewardSplit: split, onClaim, rewardDays: [{ day: 20_000, totalWei: 2n * e18, releasedWei: e18, unclaimedWei: e18 }] })} />);
    const bar = byRole(view.host, "img", en("min_vesting_bar_label"));
    expect([...bar.querySelectorAll<HTMLElement>(".vesting-bar-fill")].map((f) => f.style.width)).toEqual(["50%", "50%"]);
    await act(async () => byRole(view.host, "button", en("min_claim_action")).click());
    expect(onClaim).toHaveBeenCalledTimes(1);
    expect(view.host.textContent).toContain(miningTextf("en", "min_vesting_note_days", { days: 30 }));
    expect(view.host.querySelector(".reward-day-row")?.textContent).toContain(miningTextf("en", "min_reward_day_claimed", { amount: "1" }));
    await view.unmount();
    const none = await render(<MiningView {...props()} />);
    expect((byRole(none.host, "button", en("min_claim_action")) as HTMLButtonElement).disabled).toBe(true);
    expect(byRole(none.host, "img", en("min_vesting_bar_label")).children.length).toBe(0);
    expect(none.host.textContent).toContain(en("min_reward_detail_empty"));
    await none.unmount();
  });

  it("calls a day released but not claimed unclaimed, not unreleased, under a bar that shows it released", async () => {
    const e18 = 10n ** 18n;
    const split = { totalEarnedWei: e18, claimedWei: 0n, claimableWei: e18, releasedWei: e18, pendingWei: 0n };
    const view = await render(<MiningView {...props({ rewardSplit: split, rewardDays: [{ day: 20_000, totalWei: e18, releasedWei: 0n, unclaimedWei: e18 }] })} />);
    expect(view.host.querySelector(".vesting-legend")?.textContent).toContain(`${en("min_vesting_released")} 1 ZELK`);
    const row = view.host.querySelector(".reward-day-claimed")?.textContent ?? "";
    expect(row).toBe(en("min_reward_day_unclaimed"));
    expect(row).toBe("Not claimed yet");
    expect(miningText("zh", "min_reward_day_unclaimed")).not.toContain("释放");
    await view.unmount();
  });

  it("shows a missing record as unregistered with dashes, and the record error", async () => {
    const view = await render(<MiningView {...props({ minerStats: null, minerStatsError: "could not read the miner", stakeRequiredWei: 0n })} />);
    expect(view.host.textContent).toContain(en("min_unregistered"));
    expect(view.host.textContent).toContain("could not read the miner");
    expect(start(view.host).disabled).toBe(false);
    await view.unmount();
  });

  // The value under a label of the rewards card.
  const figure = (host: HTMLElement, label: string) => detailValue(host.querySelector<HTMLElement>(".mining-rewards")!, en(label));

  it.each([
    {
      name: "figures the chain gives",
      over: { chainStatus: { params: { proof_reward: "1500000000000000000", proof_failure_slash_bps: 250, max_consecutive_failures: 3 } } },
      eligible: true,
      want: { min_proof_reward: "1.5 ZELK", min_slash: "2.50%", min_max_failures: "3", min_eligible: "Met" },
    },
    {
      name: "rules this chain does not have, and a record without the flag",
      over: { chainStatus: { params: { proof_reward: "0", epoch_interval_seconds: 60 } } },
      eligible: undefined,
      want: {
        min_proof_reward: "None: rewards are shared out per epoch",
        min_slash: "None: failed proofs cost no stake",
        min_max_failures: "No limit: no stake is slashed",
        min_eligible: "Not reported by the gateway",
      },
    },
    {
      name: "no chain status yet and no miner record",
      over: { chainStatus: null, minerStats: null },
      eligible: undefined,
      want: { min_proof_reward: "Chain parameters not read yet", min_slash: "Chain parameters not read yet", min_max_failures: "Chain parameters not read yet", min_eligible: "Not registered" },
    },
  ])("names $name in place of a dash", async ({ over, eligible, want }) => {
    const stats = over.minerStats === null ? null : { ...props().minerStats!, ...(eligible === undefined ? {} : { eligible }) };
    const view = await render(<MiningView {...props({ ...over, minerStats: stats } as Partial<MiningViewProps>)} />);
    for (const [label, value] of Object.entries(want)) expect(figure(view.host, label), label).toBe(value);
    await view.unmount();
  });

  it.each([
    {
      name: "a record that keeps only the total",
      stats: { rewards: "2500000000000000000" },
      want: { min_storage_rewards: en("min_reward_kind_unsplit"), min_repair_rewards: en("min_reward_kind_unsplit"), min_reward_by_retrieval: en("min_reward_kind_unsplit") },
      note: true,
    },
    {
      name: "a record that splits the total by kind",
      stats: { rewards: "2500000000000000000", storage_rewards: "2000000000000000000", repair_rewards: "500000000000000000", retrieval_rewards: "0" },
      want: { min_storage_rewards: "2 ZELK", min_repair_rewards: "0.5 ZELK", min_reward_by_retrieval: "0 ZELK" },
      note: false,
    },
    {
      name: "a record that earned nothing yet",
      stats: { rewards: "0" },
      want: { min_storage_rewards: "0 ZELK", min_repair_rewards: "0 ZELK", min_reward_by_retrieval: "0 ZELK" },
      note: false,
    },
  ])("shows the rewards by kind of $name truthfully", async ({ stats, want, note }) => {
    const view = await render(<MiningView {...props({ minerStats: { ...props().minerStats!, ...stats } })} />);
    for (const [label, value] of Object.entries(want)) expect(figure(view.host, label), label).toBe(value);
    expect(view.host.querySelector(".earnings-hero")?.textContent?.includes(en("min_rewards_kinds_unsplit"))).toBe(note);
    await view.unmount();
  });

  it.each([
    { locale: "en" as const, days: 1, vesting: 1, want: ["1 day with earnings", "vest linearly over 1 day;"] },
    { locale: "en" as const, days: 2, vesting: 30, want: ["2 days with earnings", "vest linearly over 30 days;"] },
    { locale: "zh" as const, days: 1, vesting: 1, want: ["1 天有收益", "在 1 天内线性释放"] },
  ])("counts $days reward days and $vesting vesting days in $locale", async ({ locale, days, vesting, want }) => {
    const e18 = 10n ** 18n;
    const rewardDays = Array.from({ length: days }, (_, i) => ({ day: 20_000 + i, totalWei: e18, releasedWei: 0n, unclaimedWei: e18 }));
    const view = await render(<MiningView {...props({ locale, rewardDays, chainStatus: { params: { mining_reward_vesting_days: vesting } } })} />);
    for (const text of want) expect(view.host.textContent).toContain(text);
    await view.unmount();
  });

  it.each(["en", "zh"] as const)("shows words, not text keys, in %s, running and stopped", async (locale) => {
    for (const over of [{}, { runtime: running, session: { startedAt: Date.now() - 5_000, rewardBaseline: 0 } }, { tab: "cleanup", deleteTasks: UNKNOWN_DELETE_TASKS }]) {
      const view = await render(<MiningView {...props({ locale, ...over })} />);
      const shown = view.host.textContent ?? "";
      expect(shown).not.toMatch(/\b(min|mon|chain)_[a-z_]+/);
      expect(shown).not.toMatch(/\{[a-z]+\}/);
      if (locale === "zh") expect(shown).toContain(miningText("zh", "min_node_title"));
      await view.unmount();
    }
  });

  it("writes a tiny hourly rate in plain decimals, never in exponent form", async () => {
    // 1e-7 ZELK earned in an hour.
    const session = { startedAt: Date.now() - 3_600_000, rewardBaseline: 2.5 - 1e-7 };
    const view = await render(<MiningView {...props({ runtime: running, session })} />);
    const hero = byRole(view.host, "group", en("min_session_title"));
    const [before, after] = miningTextf("en", "min_session_rate", { rate: "\u0000" })
      .split("\u0000")
      .map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
    // About 1e-7 (the float difference may end in ...09): plain digits either way.
    expect(hero.textContent).toMatch(new RegExp(`${before}0\\.0000000?\\d${after}`));
    expect(hero.textContent).not.toMatch(/\de-\d/);
    await view.unmount();
  });

  it("offers the redemption only where the desktop can carry it out", async () => {
    const redeem = (host: HTMLElement) => byRole(host, "button", en("min_redeem_action")) as HTMLButtonElement;
    for (const [bridgePresent, disabled] of [
      [true, false],
      [false, true],
    ] as const) {
      const onRedeem = vi.fn();
      const view = await render(<MiningView {...props({ tab: "config", bridgePresent, onRedeem })} />);
      expect(redeem(view.host).disabled, `bridge ${bridgePresent}`).toBe(disabled);
      await act(async () => redeem(view.host).click());
      expect(onRedeem).toHaveBeenCalledTimes(disabled ? 0 : 1);
      await view.unmount();
    }
  });

  it.each(["", "-", "1e"])("keeps the stored capacity when the field reads empty while %j is typed", async (typed) => {
    const onConfig = vi.fn();
    const view = await render(<MiningView {...props({ tab: "config", onConfig })} />);
    const field = byRole(view.host, "spinbutton", en("min_capacity_label")) as HTMLInputElement;
    await act(async () => field.focus());
    // A number field holding unfinished text reads as empty.
    await typeInto(field, typed);
    expect(onConfig.mock.calls.filter(([patch]) => "capacity" in (patch as object))).toEqual([]);
    await typeInto(field, "1.5");
    expect(onConfig).toHaveBeenLastCalledWith({ capacity: 1.5 * 2 ** 40 });
    await view.unmount();
  });
});

describe("the stake and storage configuration", () => {
  const GB = 1_000_000_000;
  const E18 = 10n ** 18n;
  // A miner not registered yet, with this wallet's balance read by the records tab's reads.
  const unregistered = (over: Partial<MiningViewProps> = {}) =>
    props({ tab: "config", minerStats: null, chainStatus: { params: { min_miner_stake: String(500n * E18), min_miner_capacity_bytes: 300 * GB, reward_capacity_bytes_per_ost: GB } }, ...over });
  const field = (host: HTMLElement) => byRole(host, "spinbutton", en("min_capacity_label")) as HTMLInputElement;

  it("says where a blank data folder keeps the miner's data, and what blank network settings mean", async () => {
    const blank = { ...props().config, dataDir: "", endpoint: "", chainRpc: "" };
    const view = await render(<MiningView {...unregistered({ config: blank, diskInfo: { freeBytes: 3e12, totalBytes: 4e12, dir: "/home/u/.local/share/network.zelk.desktop/miner/testnet" } })} />);
    const folder = byRole(view.host, "textbox", en("min_data_dir")) as HTMLInputElement;
    expect([folder.value, folder.placeholder]).toEqual(["", "/home/u/.local/share/network.zelk.desktop/miner/testnet"]);
    expect(view.host.textContent).toContain(miningTextf("en", "min_data_dir_default", { dir: "/home/u/.local/share/network.zelk.desktop/miner/testnet" }));
    expect(view.host.textContent).toContain(en("min_endpoint_hint"));
    expect(view.host.textContent).toContain(en("min_repair_off_note"));
    await view.rerender(<MiningView {...unregistered({ config: { ...blank, dataDir: "/srv/m", endpoint: "https://m.example", chainRpc: "http://127.0.0.1:26657" } })} />);
    expect(view.host.textContent).not.toContain(miningTextf("en", "min_data_dir_default", { dir: "" }).slice(0, 20));
    expect(view.host.textContent).not.toContain(en("min_endpoint_hint"));
    expect(view.host.textContent).not.toContain(en("min_repair_off_note"));
    await view.unmount();
  });

  it("clamps a capacity to its bounds when the field is left", async () => {
    const onConfig = vi.fn();
    // 5 TB stored, 3 TB free and 600 ZELK covering 600 GB: leaving the field brings it down.
    const view = await render(<MiningView {...unregistered({ onConfig, config: { ...props().config, stake: "600", capacity: 5_000 * GB } })} />);
    await act(async () => field(view.host).focus());
    expect(onConfig).not.toHaveBeenCalledWith(expect.objectContaining({ capacity: expect.any(Number) }));
    await act(async () => field(view.host).blur());
    expect(onConfig).toHaveBeenLastCalledWith({ capacity: 600 * GB });
    await view.unmount();
  });

  it("disables both capacity chips when the stake covers less than the chain's minimum capacity", async () => {
    // 500 ZELK (the product's floor) at half a GB each covers 250 GB, under the 300 GB minimum.
    const crossed = await render(
      <MiningView
        {...unregistered({
          config: { ...props().config, stake: "", capacity: 600 * GB },
          chainStatus: { params: { min_miner_stake: String(500n * E18), min_miner_capacity_bytes: 300 * GB, reward_capacity_bytes_per_ost: GB / 2 } },
        })}
      />,
    );
    const chips = [...crossed.host.querySelectorAll<HTMLButtonElement>(".chip-row .chip")].filter((b) => /^(Chain minimum|Max allowed) [\d.]+ [GT]i?B$/.test(b.textContent ?? ""));
    expect(chips.length).toBeGreaterThan(0);
    for (const c of chips) {
      expect(c.disabled, c.textContent ?? "").toBe(true);
      expect(c.title).toMatch(/covered by the stake/);
    }
    await crossed.unmount();
    const onConfig = vi.fn();
    const open = await render(<MiningView {...unregistered({ onConfig, config: { ...props().config, stake: "600", capacity: 600 * GB } })} />);
    const min = [...open.host.querySelectorAll<HTMLButtonElement>(".chip")].find((b) => /^Chain minimum [\d.]+ [GT]i?B$/.test(b.textContent ?? ""))!;
    expect(min.disabled).toBe(false);
    await act(async () => min.click());
    expect(onConfig).toHaveBeenLastCalledWith({ capacity: 300 * GB });
    await open.unmount();
  });

  it("writes a stake and a coverage of nothing with their units", async () => {
    // 600 ZELK covering exactly the 600 GB declared: nothing on the chain yet, nothing idle.
    const view = await render(<MiningView {...unregistered({ config: { ...props().config, stake: "600", capacity: 600 * GB } })} />);
    const value = (label: string) => termValue(view.host, en(label));
    expect([value("min_stake_current"), value("min_pair_idle_stake"), value("min_pair_idle_cover")]).toEqual(["0 ZELK", "0 ZELK", "0 B"]);
    await view.unmount();
  });

  it("fills stake and capacity from a preset", async () => {
    const onConfig = vi.fn();
    const view = await render(<MiningView {...unregistered({ onConfig, config: { ...props().config, stake: "", capacity: 0 } })} />);
    const preset = [...view.host.querySelectorAll<HTMLButtonElement>(".chip")].find((b) => b.textContent?.startsWith("Minimum"))!;
    expect(preset.disabled).toBe(false);
    await act(async () => preset.click());
    expect(onConfig).toHaveBeenLastCalledWith({ stake: "500", capacity: 500 * GB });
    await view.unmount();
  });

  it.each([
    { name: "an old default becomes the chain's minimum", stake: "10000", minerStats: null, want: { stake: "500" } },
    {
      name: "the minimum left in the field is cleared once the miner is on the chain",
      stake: "500",
      minerStats: { miner_address: WALLET, status: "active", stake: String(600n * E18) },
      want: { stake: "" },
    },
  ])("pre-fills the stake: $name", async ({ stake, minerStats, want }) => {
    const onConfig = vi.fn();
    const view = await render(<MiningView {...unregistered({ onConfig, minerStats, config: { ...props().config, stake } })} />);
    expect(onConfig).toHaveBeenCalledWith(want);
    await view.unmount();
  });

  it("says the stake is settling once its lock-up ended and the chain has not paid it back", async () => {
    const past = Math.floor(Date.now() / 1000) - 5;
    const view = await render(<MiningView {...props({ tab: "config", minerStats: { ...props().minerStats!, redeem_at_unix: past } })} />);
    expect(view.host.textContent).toContain(en("min_redeem_settling"));
    expect(allByRole(view.host, "button", en("min_redeem_action"))).toEqual([]);
    await view.unmount();
  });

  it("sends the redeem dialog's clean-up and recheck buttons where they belong", async () => {
    const calls: string[] = [];
    const over = {
      tab: "config",
      legacyRedeemOpen: true,
      deleteTasks: { pending: 2, expired: 0, partial: false, error: "", checkedAt: 1 },
      onLegacyRedeemClose: () => calls.push("close"),
      onGoCleanup: () => calls.push("cleanup"),
      onRefreshDeleteTasks: () => calls.push("tasks"),
      onRefreshRewards: () => calls.push("rewards"),
    };
    const pending = await render(<MiningView {...props(over)} />);
    await act(async () => byRole(byRole(document.body, "dialog"), "button", en("min_redeem_go_cleanup")).click());
    expect(calls).toEqual(["close", "cleanup"]);
    await pending.unmount();
    calls.length = 0;
    const blocked = await render(<MiningView {...props({ ...over, runtime: running, deleteTasks: { pending: 0, expired: 0, partial: false, error: "", checkedAt: 1 } })} />);
    await act(async () => byRole(byRole(document.body, "dialog"), "button", en("min_redeem_recheck")).click());
    expect(calls).toEqual(["tasks", "rewards"]);
    await blocked.unmount();
  });
});

describe("the stake records", () => {
  const OTHER_WALLET = "0x3333333333333333333333333333333333333333";
  const tx = (id: string, type: string, amount: string) => ({ tx_id: id, type, payload: { amount }, block_height: 9, created_at_unix: 1_700_000_000 });

  it("show the read's failure, read nothing without a wallet, and drop an earlier wallet's late answer", async () => {
    const answers = new Map<string, (value: unknown) => void>();
    const api = {
      getAccount: async () => ({ balance: "0" }),
      listAccountTxs: (address: string) => (address === "fail" ? Promise.reject(new Error("records down")) : new Promise((resolve) => answers.set(address, resolve))),
    } as unknown as ChainApi;
    const failing = await render(<MiningView {...props({ tab: "records", api, selectedWallet: { address: "fail", name: "F" } })} />);
    await act(async () => undefined);
    expect(byRole(failing.host, "alert").textContent).toBe(miningTextf("en", "min_records_error", { reason: "records down" }));
    await failing.unmount();

    const none = await render(<MiningView {...props({ tab: "records", api, selectedWallet: null })} />);
    expect(none.host.textContent).toContain(en("min_no_wallet"));
    expect(answers.size).toBe(0);
    await none.unmount();

    const view = await render(<MiningView {...props({ tab: "records", api })} />);
    await view.rerender(<MiningView {...props({ tab: "records", api, selectedWallet: { address: OTHER_WALLET, name: "Other" } })} />);
    await act(async () => answers.get(OTHER_WALLET)!({ transactions: [tx("bb", "MsgRegisterMiner", "700000000000000000000")] }));
    await act(async () => answers.get(WALLET)!({ transactions: [tx("aa", "MsgRegisterMiner", "500000000000000000000")] }));
    const rows = [...view.host.querySelectorAll("tr[data-kind]")].map((r) => r.textContent ?? "");
    expect(rows).toHaveLength(1);
    expect(rows[0]).toContain("700 ZELK");
    await view.unmount();
  });
});

describe("the clean-up card", () => {
  it("says a failed run with its code, and stops a running one", async () => {
    const onStopCleanup = vi.fn();
    const failed = await render(<MiningView {...props({ tab: "cleanup", cleanup: { ...toCleanupStatus({}), lastExitCode: 3, lastStopByUser: false } })} />);
    expect(failed.host.textContent).toContain(miningTextf("en", "min_cleanup_failed", { code: 3 }));
    await failed.unmount();
    const stopped = await render(<MiningView {...props({ tab: "cleanup", cleanup: { ...toCleanupStatus({}), lastExitCode: 143, lastStopByUser: true } })} />);
    expect(stopped.host.textContent).not.toContain(miningTextf("en", "min_cleanup_failed", { code: 143 }));
    await stopped.unmount();
    const runningCleanup = await render(<MiningView {...props({ tab: "cleanup", onStopCleanup, cleanup: { ...toCleanupStatus({}), running: true } })} />);
    await act(async () => byRole(runningCleanup.host, "button", en("min_cleanup_stop")).click());
    expect(onStopCleanup).toHaveBeenCalledOnce();
    await runningCleanup.unmount();
  });
});
