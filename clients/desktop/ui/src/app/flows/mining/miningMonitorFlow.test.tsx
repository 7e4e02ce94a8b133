// The monitor in the root: a miner that stops by itself raises a desktop notification only
// while the mining page is not in front of a focused window, and the alert goes to the saved
// event log.
import { act } from "react";
import { harness, Hooks, settle } from "../../../../test/app/rootHarness";
import { IDLE_MINING_STATUS, type MiningStatus } from "../../../mining/status";
import type { MiningControlBridge, MiningRuntimeBridge } from "../../services/rootServices";
import { useMiningRoot } from "./useMiningRoot";

const WALLET = "0x1111111111111111111111111111111111111111";
const running: MiningStatus = { ...IDLE_MINING_STATUS, running: true, canStop: true, minerAddress: WALLET, startedAt: 100 };

function setup(page: string, focused: boolean) {
  const listeners: ((p: unknown) => void)[] = [];
  let current: unknown = running;
  const runtime: MiningRuntimeBridge = {
    miningStatus: async () => current,
    miningCleanupStatus: async () => ({ running: false }),
    onMiningStatus: (h) => (listeners.push(h), () => listeners.splice(listeners.indexOf(h), 1)),
    onMiningCleanupStatus: () => () => {},
    onMiningLog: () => () => {},
  };
  const notes: unknown[] = [];
  const control = { notify: async (n: unknown) => (notes.push(n), true), getDiskFreeSpace: async () => ({ freeBytes: 10 ** 12, totalBytes: 2 * 10 ** 12 }) } as unknown as MiningControlBridge;
  const record = { miner_address: WALLET, status: "active", stake: "500000000000000000000", endpoint: "" };
  const h = harness({
    desktop: { wallets: [{ id: "w1", name: "Main", address: WALLET, privateKey: "safe:x", createdAt: 0 }], selectedWalletId: "w1" },
    fetchImpl: async (input) => {
      const path = new URL(String(input)).pathname;
      if (path === `/miners/${WALLET}`) return new Response(JSON.stringify(record), { status: 200 });
      return new Response(JSON.stringify({ error: "not found" }), { status: 404 });
    },
    services: { miningRuntime: () => runtime, miningControl: () => control },
  });
  h.actions.navigate(page);
  vi.spyOn(document, "hasFocus").mockReturnValue(focused);
  const emit = (p: unknown) => {
    current = p;
    listeners.forEach((l) => l(p));
  };
  return { h, notes, emit };
}

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("the mining monitor in the root", () => {
  it.each([
    ["in the background", "dashboard", true, 1],
    ["in front of a window without focus", "mining", false, 1],
    ["in front and focused", "mining", true, 0],
  ])("notifies a miner that stopped by itself %s as often as needed", async (_name, page, focused, count) => {
    const { h, notes, emit } = setup(page, focused);
    const view = await h.mount(<Hooks run={useMiningRoot} />);
    await settle(20);
    expect(h.store.getState().miningRuntime.running).toBe(true);
    expect(h.store.getState().miningAlerts).toEqual([]);
    await act(async () => emit({ ...running, running: false, canStop: false, logs: ["disk gone"] }));
    await settle(20);
    expect(h.store.getState().miningAlerts.map((a) => a.code)).toEqual(["process_stopped"]);
    expect(notes).toHaveLength(count);
    if (count > 0) expect(notes[0]).toMatchObject({ title: expect.any(String), body: expect.stringContaining("no mining process is running here") });
    expect(h.store.getState().mining.events.map((e) => e.code)).toEqual(["process_stopped"]);
    expect(JSON.parse(localStorage.getItem("zelk_desktop_mining_events_v1") ?? "[]")).toHaveLength(1);
    await view.unmount();
  });

  it("samples again at once when one of its inputs changes, not at the next beat", async () => {
    const { h, emit } = setup("dashboard", true);
    await act(async () => emit({ ...IDLE_MINING_STATUS, minerAddress: WALLET }));
    const view = await h.mount(<Hooks run={useMiningRoot} />);
    await settle(20);
    expect(h.store.getState().miningRuntime.running).toBe(false);
    expect(h.store.getState().miningAlerts.map((a) => a.code)).not.toContain("disk_low");
    // The idle beat is 15 s: a disk that fills up shows now.
    await act(async () => h.actions.patchMining({ diskInfo: { freeBytes: 1_000_000, totalBytes: 2 * 10 ** 12 } }));
    await settle(20);
    expect(h.store.getState().miningAlerts.map((a) => a.code)).toContain("disk_low");
    await act(async () => h.actions.patchMining({ diskInfo: { freeBytes: 10 ** 12, totalBytes: 2 * 10 ** 12 } }));
    await settle(20);
    expect(h.store.getState().miningAlerts.map((a) => a.code)).not.toContain("disk_low");
    await view.unmount();
  });
});
