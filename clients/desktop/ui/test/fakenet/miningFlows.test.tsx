// The mining page's chain actions with the real sender against fakenet's node mode: the
// registration's refusals before anything is sent, a registration whose capacity the disk caps
// (its fingerprint, 600,000 gas and memo read back from the node), a top-up of a registered miner
// that adds exactly what was typed and leaves the capacity alone, a capacity change, and the
// redemption: refused while the miner runs, never for a wallet selected after the dialog opened,
// then sent, then the chain's own "exiting" and "exited" answers.
import { act } from "react";
import { ChainApi } from "../../src/chain/chainApi";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { adjustCapacity, capacityFingerprint } from "../../src/app/flows/mining/adjustCapacity";
import { ADJUST_CAPACITY_MEMO } from "../../src/app/flows/mining/capacityTx";
import { createMiningActions, DEREGISTER_MEMO, redeemFingerprint, REGISTER_MEMO, registerFingerprint } from "../../src/app/flows/mining/miningActions";
import { useMiningPage } from "../../src/app/flows/mining/useMiningPage";
import type { MiningControlBridge } from "../../src/app/services/rootServices";
import { selectNoticeText } from "../../src/app/store/selectors";
import type { ChainStatus, MiningConfig } from "../../src/app/store/types";
import type { MiningViewProps } from "../../src/pages/mining/miningViewTypes";
import { deriveMining, startDisabled } from "../../src/pages/mining/miningDerived";
import { formatSize } from "../../src/format/sizes";
import { phrase, say } from "../../src/texts/phrase";
import { t, tf } from "../../src/texts/translate";
import { harness, Hooks, settle } from "../app/rootHarness";
import { keyTxSigner } from "../txSigner";
import { fakenetBinary } from "../../src/testing/startFakenet";
import { minerBinary, type NodeNet, startNodeNet } from "../../src/testing/startNodeNet";

const OWNER_KEY = "0x" + "6c".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const OTHER = privateKeyAddress("0x" + "6d".repeat(32));
const OST = 10n ** 18n;
const GB = 1_000_000_000;
const COOLDOWN_SECONDS = 3;

const available = fakenetBinary() !== undefined && minerBinary() !== undefined;

type Json = Record<string, unknown>;

describe.skipIf(!available)("the mining actions with the real sender against the node", () => {
  let net: NodeNet;
  let h: ReturnType<typeof harness>;
  let m: ReturnType<typeof createMiningActions>;
  let view: MiningViewProps;
  const paid: string[] = [];
  const notices: string[] = [];
  let disk: { freeBytes: number; totalBytes: number } | null = null;

  const control = {
    getDiskFreeSpace: async () => {
      if (disk === null) throw new Error("statvfs failed");
      return disk;
    },
    miningDataDirInfo: async () => ({ blocked: false, dir: "/data" }),
    startMining: async () => ({ running: false }),
    stopMining: async () => ({ running: false }),
    startMiningCleanup: async () => ({ running: false }),
    stopMiningCleanup: async () => ({ running: false }),
    pickDirectory: async () => "",
    pickFile: async () => "",
    notify: async () => true,
  } as unknown as MiningControlBridge;

  const record = async (): Promise<Json | null> => {
    const reply = await fetch(`${net.gateway}/miners/${OWNER.toLowerCase()}`);
    return reply.ok ? ((await reply.json()) as Json) : null;
  };
  const exitStatus = async (): Promise<Json | null> => {
    const reply = await fetch(`${net.gateway}/miners/${OWNER.toLowerCase()}/exit-status`);
    return reply.ok ? ((await reply.json()) as Json) : null;
  };
  // The wallet's newest transaction of `type` and its block result, as the node recorded them.
  const lastTx = async (type: string) => {
    const list = (await (await fetch(`${net.gateway}/accounts/${OWNER}/txs?limit=50`)).json()) as { transactions?: Json[] };
    const tx = (list.transactions ?? []).find((entry) => String(entry.type).toLowerCase().includes(type));
    if (!tx) return null;
    const result = (await (await fetch(`${net.gateway}/txs/${String(tx.tx_id)}/result`)).json()) as Json;
    return { memo: tx.memo, gasWanted: Number(result.gas_wanted), code: result.code };
  };
  const shown = () => selectNoticeText(h.store.getState());
  // An action run as the page runs it: its store changes render inside act.
  const run = (action: () => Promise<unknown>) => act(async () => void (await action()));
  const setMining = (patch: Partial<MiningConfig>) => h.actions.mergeMining(patch);

  beforeAll(async () => {
    net = await startNodeNet({
      accounts: { [OWNER]: String(5000n * OST), [OTHER]: String(10n * OST) },
      minerKeys: [],
      appState: { storagev2: { params: { miner_cooldown_seconds: String(COOLDOWN_SECONDS) } } },
    });
    h = harness({
      desktop: {
        wallets: [
          { id: "w1", name: "Miner", address: OWNER, privateKey: "safe:held", createdAt: 0 },
          { id: "w2", name: "Other", address: OTHER, privateKey: "safe:held", createdAt: 1 },
        ],
        selectedWalletId: "w1",
        chainUrl: net.gateway,
        mining: { addr: ":9090", endpoint: "http://127.0.0.1:9", dataDir: "/data", capacity: 600 * GB, stake: "", p2pListen: "", p2pPeers: "", chainRpc: "", minerBin: "" },
      },
      facts: { chainApi: new ChainApi(net.gateway) },
      services: {
        miningControl: () => control,
        txSigner: async (address) => (address.toLowerCase() === OWNER.toLowerCase() ? keyTxSigner(OWNER_KEY) : null),
        runPaid: (fingerprint, op) => (paid.push(String(fingerprint)), op()),
      },
    });
    h.store.subscribe(() => {
      const text = shown();
      if (text !== "" && notices.at(-1) !== text) notices.push(text);
    });
    h.actions.patch({ chainStatus: (await h.store.getState().chainApi.getStatus()) as ChainStatus });
    m = createMiningActions(h);
    await h.mount(
      <Hooks
        run={() => {
          view = useMiningPage();
        }}
      />,
    );
  }, 120_000);

  afterAll(async () => {
    await net?.stop();
  });

  it("refuses a registration before anything is sent: no amount, an unreadable disk, a capacity under the chain's minimum", async () => {
    const cases: { name: string; stake: string; disk: typeof disk; want: string }[] = [
      { name: "no amount", stake: "", disk: { freeBytes: 2000 * GB, totalBytes: 4000 * GB }, want: t("en", "min_stake_need_amount") },
      { name: "the disk unreadable", stake: "600", disk: null, want: t("en", "min_err_disk_read") },
      {
        name: "the disk below the chain's minimum capacity",
        stake: "600",
        disk: { freeBytes: 200 * GB, totalBytes: 400 * GB },
        want: tf("en", "min_err_capacity_min", { size: formatSize(200 * GB), min: formatSize(300 * GB) }),
      },
    ];
    for (const c of cases) {
      disk = c.disk;
      await act(async () => {
        h.actions.patchMining({ diskInfo: null });
        setMining({ stake: c.stake });
      });
      await run(() => m.stake());
      expect(shown(), c.name).toBe(c.want);
    }
    expect(paid).toEqual([]);
    expect(await record()).toBeNull();
  });

  it("registers with the capacity the disk leaves, says so, and sends its fingerprint, 600,000 gas and its memo", async () => {
    disk = { freeBytes: 550 * GB, totalBytes: 1000 * GB };
    await act(async () => {
      setMining({ stake: "600", capacity: 600 * GB });
      h.actions.clearNotice();
    });
    notices.length = 0;
    await run(() => m.stake());
    expect(notices).toEqual([tf("en", "min_capacity_clamped_register", { size: formatSize(550 * GB) }), t("en", "min_stake_done")]);
    expect(paid).toEqual([registerFingerprint(OWNER, 550 * GB, 600n * OST)]);
    expect(paid[0]).toBe(`mining-register:${OWNER}:550000000000:600000000000000000000`);
    expect(await record()).toMatchObject({ stake: String(600n * OST), capacity_bytes: 550 * GB, status: "active" });
    expect(await lastTx("register")).toEqual({ memo: REGISTER_MEMO, gasWanted: 600_000, code: 0 });
    expect(h.store.getState().desktop.mining).toMatchObject({ capacity: 550 * GB, stake: "" });
  });

  it("tops a registered miner up by exactly what was typed, keeps its capacity, and leaves the start open", async () => {
    disk = { freeBytes: 2000 * GB, totalBytes: 4000 * GB };
    // A top-up typed larger than the stake held is no stake the start waits for.
    await act(async () => setMining({ stake: "1000" }));
    await settle();
    expect(view.stakeRequiredWei).toBe(500n * OST);
    expect(startDisabled(view, deriveMining(view, Date.now()))).toBe(false);
    await act(async () => setMining({ stake: "100" }));
    await settle();
    // What the page promised before the press.
    expect(view.minerStats?.stake).toBe(String(600n * OST));
    paid.length = 0;
    await run(() => m.stake());
    expect(shown()).toBe(t("en", "min_stake_done"));
    expect(paid).toEqual([registerFingerprint(OWNER, 550 * GB, 100n * OST)]);
    expect(await record()).toMatchObject({ stake: String(700n * OST), capacity_bytes: 550 * GB });
    expect(h.store.getState().desktop.mining.capacity).toBe(550 * GB);
    await settle();
    expect(view.minerStats?.stake).toBe(String(700n * OST));
    const derived = deriveMining(view, Date.now());
    expect(derived.capacityPending).toBe(false);
    expect(startDisabled(view, derived)).toBe(false);
  });

  it("changes the announced capacity through to its notice", async () => {
    paid.length = 0;
    const said: string[] = [];
    let ok = false;
    await run(
      async () =>
        (ok = await adjustCapacity({
          api: h.store.getState().chainApi,
          wallet: h.store.getState().desktop.wallets[0]!,
          bytes: 540 * GB,
          services: h.services,
          summary: { action: "Change announced capacity", facts: [] },
          notice: (p) => said.push(say("en", p)),
          setBusy: () => {},
          refreshRecord: () => {},
        })),
    );
    expect(ok).toBe(true);
    expect(said).toEqual([tf("en", "min_capacity_applied", { size: formatSize(540 * GB) })]);
    expect(paid).toEqual([capacityFingerprint(OWNER, 540 * GB)]);
    await expect.poll(async () => (await record())?.capacity_bytes, { timeout: 20_000 }).toBe(540 * GB);
    expect((await lastTx("adjust"))?.memo).toBe(ADJUST_CAPACITY_MEMO);
  });

  it("redeems only the wallet the dialog was opened for, never while the miner runs, then says what the chain says", async () => {
    paid.length = 0;
    await run(() => m.redeem());
    await settle();
    expect(view.legacyRedeemOpen).toBe(true);
    // Another wallet selected: the dialog is gone, and a late confirmation sends nothing.
    await act(async () => h.actions.selectWallet("w2"));
    await settle();
    expect(view.legacyRedeemOpen).toBe(false);
    await run(() => m.confirmRedeem(OWNER));
    expect(paid).toEqual([]);
    await act(async () => h.actions.selectWallet("w1"));
    await settle();
    expect(view.legacyRedeemOpen).toBe(false);

    // A running miner is refused.
    await run(() => m.redeem());
    await act(async () => h.actions.setMiningRuntime({ ...h.store.getState().miningRuntime, running: true, minerAddress: OWNER }));
    await run(() => m.confirmRedeem(OWNER));
    expect(shown()).toBe(t("en", "min_redeem_blocked_running"));
    await act(async () => h.actions.setMiningRuntime({ ...h.store.getState().miningRuntime, running: false }));
    expect(paid).toEqual([]);
    expect((await record())?.status).toBe("active");

    await run(() => m.redeem());
    await run(() => m.confirmRedeem(OWNER));
    expect(shown()).toBe(t("en", "min_redeem_done"));
    expect(paid).toEqual([redeemFingerprint(OWNER)]);
    expect(await lastTx("deregister")).toEqual({ memo: DEREGISTER_MEMO, gasWanted: 600_000, code: 0 });

    await run(() => m.redeem());
    expect(shown()).toBe(t("en", "min_drain_auto_refund"));
    await expect.poll(async () => (await exitStatus())?.status, { timeout: 30_000, interval: 500 }).toBe("exited");
    await run(() => m.redeem());
    expect(shown()).toBe(say("en", phrase("min_drain_exited_note")));
  }, 90_000);
});
