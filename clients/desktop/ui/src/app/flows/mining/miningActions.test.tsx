// The mining actions over the root's store with a scripted gateway and native side: the start's
// checks and its capacity lowered to the free disk, the stop, and the clean-up's refusals.
import { harness } from "../../../../test/app/rootHarness";
import type { MiningControlBridge } from "../../services/rootServices";
import type { TxSigner } from "../../../chain/tx/txSigner";
import { formatSize } from "../../../format/sizes";
import { phrase } from "../../../texts/phrase";
import { t, tf } from "../../../texts/translate";
import { createMiningActions, requiredStakeWei, settingsStakeWei, startStakeRequiredWei } from "./miningActions";
import { loadMinerRecord } from "./useMiningRoot";
import { selectNoticeText } from "../../store/selectors";

// The chain's side of a stake: the account read and the sender (broadcast, then the block's
// result), scripted per test.
const chain = vi.hoisted(() => ({ refusal: null as Error | null, sent: 0, afterSend: null as (() => void) | null }));
vi.mock("../../../chain/tx/submit", async (real) => ({ ...(await real<object>()), accountContext: async () => ({ accountNumber: 1, sequence: 0, chainId: "test" }) }));
vi.mock("./stakeTx", async (real) => ({
  ...(await real<object>()),
  sendStakeTx: async () => {
    chain.sent += 1;
    if (chain.refusal) throw chain.refusal;
    chain.afterSend?.();
  },
}));

const WALLET = "0x1111111111111111111111111111111111111111";
const E18 = 10n ** 18n;
const signer: TxSigner = { addressHex: WALLET, compressedPublicKey: "02" + "ab".repeat(32), signDigest: async () => new Uint8Array(65) };

function gateway(balanceWei: string, routes: Record<string, [number, unknown]> = {}) {
  return async (input: RequestInfo | URL) => {
    const path = new URL(String(input)).pathname;
    if (path === `/accounts/${WALLET}`) return new Response(JSON.stringify({ address: WALLET, balance: balanceWei }), { status: 200 });
    const route = routes[path];
    if (route) return new Response(JSON.stringify(route[1]), { status: route[0] });
    return new Response(JSON.stringify({ error: "not found" }), { status: 404 });
  };
}

function setup(o: { freeBytes?: number; balance?: string; running?: boolean; stake?: string; privateKey?: string; routes?: Record<string, [number, unknown]>; startRefusal?: unknown } = {}) {
  const started: Record<string, unknown>[] = [];
  const paid: string[] = [];
  const queued: string[] = [];
  const control: MiningControlBridge = {
    startMining: async (config) => {
      if (o.startRefusal) throw o.startRefusal;
      started.push(config as Record<string, unknown>);
      return { running: true, canStop: true, minerAddress: WALLET, addr: "127.0.0.1:19091", pid: 77, startedAt: 1 };
    },
    stopMining: async () => ({ running: false, stopping: true }),
    startMiningCleanup: async () => ({ running: true }),
    stopMiningCleanup: async () => ({ running: false }),
    miningDataDirInfo: async () => ({ blocked: false, dir: "/data" }),
    getDiskFreeSpace: async () => ({ freeBytes: o.freeBytes ?? 900_000_000_000, totalBytes: 2_000_000_000_000 }),
    pickDirectory: async () => "/data",
    pickFile: async () => "",
    notify: async () => true,
  };
  const h = harness({
    desktop: {
      wallets: [{ id: "w1", name: "Main", address: WALLET, privateKey: o.privateKey ?? "safe:held", createdAt: 0 }],
      selectedWalletId: "w1",
      mining: { addr: ":9090", endpoint: "http://node.test:9090", dataDir: "/data", capacity: 1_000_000_000_000, stake: o.stake ?? "600", p2pListen: "", p2pPeers: "", chainRpc: "", minerBin: "" },
    },
    fetchImpl: gateway(o.balance ?? (1000n * E18).toString(), o.routes),
    services: {
      miningControl: () => control,
      txSigner: async () => signer,
      runPaid: async (fingerprint, op) => (paid.push(String(fingerprint)), op()),
      runUnpaid: async (op) => (queued.push("queued"), op()),
    },
  });
  if (o.running) h.actions.setMiningRuntime({ ...h.store.getState().miningRuntime, running: true, minerAddress: WALLET });
  return { h, started, paid, queued, m: createMiningActions(h) };
}

describe("the stake the start asks for", () => {
  it.each([
    ["600", null, 600n * E18],
    ["", null, 500n * E18],
    ["abc", null, 500n * E18],
    ["100", { params: { min_miner_stake: (800n * E18).toString() } }, 800n * E18],
  ])("for the settings' %j is the larger of it and the minimum", (stake, status, wei) => {
    expect(requiredStakeWei(stake, status)).toBe(wei);
  });
  it("reads a bad stake text as nothing", () => expect(settingsStakeWei("1.2.3")).toBe(0n));
  // A miner that still holds a stake (also one redeeming it) types a top-up: what it types is
  // added to the stake, so the start asks for the minimum alone; without a stake, a first
  // registration sends what is typed.
  it.each([
    { record: { status: "exiting", stake: (700n * E18).toString() }, wei: 500n * E18 },
    { record: { status: "exited", stake: (700n * E18).toString() }, wei: 500n * E18 },
    { record: { status: "active", stake: (700n * E18).toString() }, wei: 500n * E18 },
    { record: { status: "exited", stake: "0" }, wei: 1300n * E18 },
    { record: null, wei: 1300n * E18 },
  ])("for a typed 1300 and a miner $record asks for $wei", ({ record, wei }) => {
    expect(startStakeRequiredWei("1300", null, record)).toBe(wei);
  });
});

describe("starting mining", () => {
  it("lowers a capacity above the free disk, says so, and starts the miner with the wallet's address", async () => {
    const { h, started, paid, queued, m } = setup({ freeBytes: 700_000_000_000 });
    await m.startNow();
    expect(started).toHaveLength(1);
    // A start signs and pays nothing: it takes its turn in the queue, with no PIN asked.
    expect([paid, queued]).toEqual([[], ["queued"]]);
    expect(started[0]).toMatchObject({ capacity: 700_000_000_000, minerAddress: WALLET, network: "testnet", chainUrl: "http://gw.test", dataDir: "/data" });
    const state = h.store.getState();
    expect(state.desktop.mining.capacity).toBe(700_000_000_000);
    expect(state.desktop.mining.addr).toBe("127.0.0.1:19091");
    expect(state.miningRuntime.running).toBe(true);
    expect(state.mining.session?.rewardBaseline).toBe(0);
    expect(state.mining.expectLocalProcess).toBe(true);
    expect(selectNoticeText(state)).toContain("started");
    expect(state.busy).toBe("");
  });

  it("a miner that exits while its record is read keeps the exit notice, not the start notice", async () => {
    const { h, started, m } = setup();
    const api = h.store.getState().chainApi;
    const getMiner = api.getMiner.bind(api);
    api.getMiner = async (address: string) => {
      if (started.length > 0) {
        h.actions.setMiningRuntime({ ...h.store.getState().miningRuntime, running: false });
        h.actions.setNotice(phrase("min_exited", { reason: "bad config" }));
      }
      return getMiner(address);
    };
    await m.startNow();
    const state = h.store.getState();
    expect(state.miningRuntime.running).toBe(false);
    expect(selectNoticeText(state)).toBe("Miner process exited: bad config");
    expect(state.mining.session).toBeNull();
  });

  it.each([
    ["a wallet without a key", { privateKey: "" }, "min_err_need_wallet"],
    ["a disk below the network's floor", { freeBytes: 10_000_000_000 }, "min_err_disk_min"],
    ["a balance short of stake and fees", { balance: (100n * E18).toString() }, "min_err_balance_short"],
  ])("refuses with %s before any native work", async (_name, over, key) => {
    const { h, started, m } = setup(over);
    await m.startNow();
    expect(started).toEqual([]);
    const first = t("en", key).split("{")[0]!;
    const state = h.store.getState();
    expect(selectNoticeText(state).startsWith(first)).toBe(true);
    // The refusal stays on the status card and in the notifications, after the notice has gone.
    expect(state.mining.startRefusal).toEqual(state.notice);
    expect(state.notifications.map((n) => [n.category, n.title, n.body, n.route])).toEqual([["mining", t("en", "notifications_mining_refused_title"), selectNoticeText(state), "mining"]]);
  });

  it("clears a refused start's reason at the next start, and keeps a native refusal as well", async () => {
    const { h, m } = setup({ freeBytes: 10_000_000_000 });
    await m.startNow();
    expect(h.store.getState().mining.startRefusal).not.toBeNull();
    h.services.miningControl!()!.getDiskFreeSpace = async () => ({ freeBytes: 900_000_000_000, totalBytes: 2_000_000_000_000 });
    await m.startNow();
    expect(h.store.getState().mining.startRefusal).toBeNull();
    expect(h.store.getState().miningRuntime.running).toBe(true);
    const refused = setup({ startRefusal: Object.assign(new Error("no miner program"), { said: { key: "min_err_no_miner_program", values: { places: "/usr/bin/zelk-miner" } } }) });
    await refused.m.startNow();
    const kept = refused.h.store.getState();
    expect(kept.mining.startRefusal).toEqual(kept.notice);
    expect(selectNoticeText(kept)).toContain("/usr/bin/zelk-miner");
    expect(kept.notifications).toHaveLength(1);
  });

  it("says the native side's refusal in the interface's language, by the text it names", async () => {
    const refusal = Object.assign(new Error("free disk 99 GiB is below the testnet mining floor of 100 GiB"), { said: { key: "min_err_disk_min", values: { free: "99 GiB", min: "100 GiB" } } });
    for (const language of ["en", "zh"] as const) {
      const { h, started, m } = setup({ startRefusal: refusal });
      h.actions.mergeDesktop({ language });
      await m.startNow();
      expect(started).toEqual([]);
      expect(selectNoticeText(h.store.getState()), language).toBe(tf(language, "min_err_disk_min", { free: "99 GiB", min: "100 GiB" }));
    }
  });

  it("stops: the user's stop is not unexpected, and the session ends", async () => {
    const { h, m } = setup({ running: true });
    h.actions.patchMining({ session: { startedAt: 1, rewardBaseline: 0 }, expectLocalProcess: true });
    await m.stop();
    const state = h.store.getState();
    expect([state.miningRuntime.running, state.miningRuntime.stopping]).toEqual([false, true]);
    expect([state.mining.session, state.mining.expectLocalProcess]).toEqual([null, false]);
  });

  it("refuses a clean-up while the miner runs, and runs it once stopped", async () => {
    const { h, m } = setup({ running: true });
    await m.startCleanup();
    expect(h.store.getState().mining.cleanup.running).toBe(false);
    h.actions.setMiningRuntime({ ...h.store.getState().miningRuntime, running: false });
    await m.startCleanup();
    expect(h.store.getState().mining.cleanup.running).toBe(true);
  });

  it.each([
    ["taken by the chain empties the field, so it offers no second stake of the same amount", null, ""],
    ["refused by the chain keeps the amount for another try", new Error("insufficient funds"), "600"],
  ])("a stake %s", async (_name, refusal, left) => {
    chain.refusal = refusal;
    chain.sent = 0;
    const { h, m } = setup();
    await m.stake();
    expect(chain.sent).toBe(1);
    expect(h.store.getState().desktop.mining.stake).toBe(left);
  });

  it("claims nothing when nothing is claimable", async () => {
    const { h, m } = setup();
    await m.claim();
    expect(selectNoticeText(h.store.getState())).toBe(t("en", "min_claim_nothing"));
  });
});

describe("the data folder's disk", () => {
  // A blank or relative folder is measured where the start puts it, in the application's data
  // folder for the network, not in the folder the program was started from.
  it.each([
    ["a blank", "", "/app/miner/testnet"],
    ["a relative", "./data/desktop-miner", "/app/miner/testnet"],
    ["an absolute", " /srv/m ", "/srv/m"],
  ])("measures %s setting's folder", async (_name, dataDir, measured) => {
    const { h, m } = setup();
    const control = h.services.miningControl!()!;
    const asked: unknown[] = [];
    const measuredAt: unknown[] = [];
    control.miningDataDirInfo = async (input) => (asked.push(input), { blocked: false, dir: "/app/miner/testnet" });
    control.getDiskFreeSpace = async (dir) => (measuredAt.push(dir), { freeBytes: 5, totalBytes: 9 });
    h.actions.mergeMining({ dataDir });
    await m.refreshDisk();
    expect(measuredAt).toEqual([measured]);
    expect(asked).toEqual(measured === "/srv/m" ? [] : [{ dataDir, network: "testnet", minerAddress: "" }]);
    expect(h.store.getState().mining.diskInfo).toEqual({ freeBytes: 5, totalBytes: 9, dir: measured });
  });
});

describe("a top-up", () => {
  it("says it is staked once the page holds the stake the chain holds now", async () => {
    const miner = (stake: bigint) => [200, { miner_address: WALLET, status: "active", stake: (stake * E18).toString(), capacity_bytes: 600_000_000_000, used_bytes: 0 }] as [number, unknown];
    const routes: Record<string, [number, unknown]> = { [`/miners/${WALLET}`]: miner(600n) };
    const { h, m } = setup({ stake: "100", routes });
    await loadMinerRecord(h);
    chain.refusal = null;
    chain.afterSend = () => {
      routes[`/miners/${WALLET}`] = miner(700n);
    };
    const seen: unknown[] = [];
    const done = t("en", "min_stake_done");
    const stop = h.store.subscribe(() => {
      const state = h.store.getState();
      if (selectNoticeText(state) === done && seen.length === 0) seen.push(state.minerRecord?.stake);
    });
    try {
      await m.stake();
    } finally {
      stop();
      chain.afterSend = null;
    }
    expect(selectNoticeText(h.store.getState())).toBe(done);
    expect(seen).toEqual([(700n * E18).toString()]);
    expect(h.store.getState().desktop.mining.stake).toBe("");
  });
});

describe("the redemption's checks", () => {
  const EXIT = `/miners/${WALLET}/exit-status`;
  const exitStatus = (over: Record<string, unknown>) => ({ miner_address: WALLET, status: "active", draining: false, drain_escrow: "0", blockers: [], ...over });
  const record = (over: Record<string, unknown> = {}) => [200, { miner_address: WALLET, status: "active", stake: (600n * E18).toString(), used_bytes: 0, ...over }] as [number, unknown];
  const tasks = (pending: unknown, expired: unknown = { total: 0 }) => ({ pending, expired });

  it.each([
    {
      name: "the chain's own blockers, each in its text, the escrow not posted yet",
      status: exitStatus({
        reserved_bytes: 4096,
        blockers: [
          { code: "pending_reservations", detail: "miner still holds pending assignment reservations" },
          { code: "active_receipts", detail: "miner still holds active receipts" },
          { code: "awaiting_repairers", detail: "" },
          { code: "escrow_short", detail: "" },
        ],
      }),
      keys: ["min_drain_blocked_reserved", "min_drain_blocked_receipts", "min_drain_blocked_awaiting", "min_drain_blocked_escrow_start"],
    },
    { name: "a short escrow while the drain runs", status: exitStatus({ draining: true, drain_escrow: "5", blockers: [{ code: "escrow_short", detail: "" }] }), keys: ["min_drain_blocked_escrow"] },
    {
      name: "a blocker this client has no text for, by the chain's detail",
      status: exitStatus({ blockers: [{ code: "new_rule", detail: "miner still holds a new thing" }] }),
      keys: ["miner still holds a new thing"],
    },
  ])("blocked: $name", async ({ status, keys }) => {
    const { h, m } = setup({ routes: { [EXIT]: [200, status] } });
    await m.redeem();
    const want = keys.map((key) => (key.includes(" ") ? key : t("en", key))).join(" · ");
    expect(selectNoticeText(h.store.getState())).toBe(want);
    expect(h.store.getState().mining.redeemDialogFor).toBe("");
  });

  it.each([
    { name: "an unreadable exit status", route: [500, { error: "boom" }] as [number, unknown], key: "min_drain_status_unread" },
    { name: "a gateway that needs an upgrade", route: [503, { error: { code: "upgrade_required", message: "upgrade" } }] as [number, unknown], key: "min_drain_upgrade_required" },
    { name: "a miner on its way out", route: [200, exitStatus({ status: "exiting" })] as [number, unknown], key: "min_drain_auto_refund" },
    { name: "a miner that has left", route: [200, exitStatus({ status: "exited" })] as [number, unknown], key: "min_drain_exited_note" },
  ])("refused: $name", async ({ route, key }) => {
    const { h, m } = setup({ routes: { [EXIT]: route } });
    await m.redeem();
    expect(selectNoticeText(h.store.getState())).toBe(t("en", key));
    expect(h.store.getState().mining.redeemDialogFor).toBe("");
  });

  it.each([
    { name: "stored bytes", minerRecord: record({ used_bytes: 2048 }), deleteTasks: tasks({ total: 0 }), want: () => tf("en", "min_redeem_blocked", { size: formatSize(2048) }) },
    { name: "pending clean-up tasks", minerRecord: record(), deleteTasks: tasks({ total: 3 }), want: () => tf("en", "min_redeem_blocked_tasks", { n: 3 }) },
    { name: "clean-up tasks cut short", minerRecord: record(), deleteTasks: tasks({ total: 0, partial: true }), want: () => t("en", "min_redeem_tasks_unknown_plain") },
    { name: "an unreadable record", minerRecord: [500, { error: "down" }] as [number, unknown], deleteTasks: tasks({ total: 0 }), want: () => t("en", "min_redeem_stats_unread") },
  ])("the confirmation refuses $name and sends nothing", async ({ minerRecord, deleteTasks, want }) => {
    chain.sent = 0;
    const routes: Record<string, [number, unknown]> = { [EXIT]: [200, exitStatus({})], [`/miners/${WALLET}`]: minerRecord };
    const { h, m } = setup({ routes });
    const api = h.store.getState().chainApi;
    api.listDeleteTasks = async (_miner: string, status: string) => (deleteTasks as Record<string, unknown>)[status] ?? { total: 0 };
    await m.redeem();
    expect(h.store.getState().mining.redeemDialogFor).toBe(WALLET);
    await m.confirmRedeem(WALLET);
    expect(selectNoticeText(h.store.getState())).toBe(want());
    expect(chain.sent).toBe(0);
  });
});
