// The monitor's steps over a clock the test moves: what it alerts, notifies and logs.
import { IDLE_MINING_STATUS } from "../../../mining/status";
import { createMiningMonitor, type MonitorInput } from "./miningMonitor";

const WALLET = "0x1111111111111111111111111111111111111111";
const record = { miner_address: WALLET, status: "active", stake: "500000000000000000000", endpoint: "http://n:9090", rewards: "1000000000000000000" };

function input(over: Partial<MonitorInput> = {}): MonitorInput {
  return {
    runtime: { ...IDLE_MINING_STATUS, running: true, minerAddress: WALLET, endpoint: "http://n:9090" },
    record,
    readFailed: false,
    walletAddress: WALLET,
    expectLocalProcess: true,
    settingsEndpoint: "",
    minStakeWei: 500n * 10n ** 18n,
    maxConsecutiveFailures: 0,
    diskFreeBytes: 10 ** 12,
    minDiskBytes: 50_000_000_000,
    ...over,
  };
}

const stopped = { ...IDLE_MINING_STATUS, running: false, minerAddress: "" };

describe("the mining monitor", () => {
  it("raises an alert when the miner stops answering, notifies it once and logs it once in ten minutes", () => {
    let now = 1_000;
    const monitor = createMiningMonitor(() => now);
    expect(monitor.step(input(), []).alerts).toEqual([]);
    now += 5;
    const first = monitor.step(input({ runtime: stopped }), []);
    expect(first.alerts.map((a) => a.code)).toEqual(["process_stopped"]);
    expect(first.notify.map((a) => a.code)).toEqual(["process_stopped"]);
    expect(first.logged.map((e) => [e.atUnix, e.code, e.severity])).toEqual([[1_005, "process_stopped", "critical"]]);
    let logged = 0;
    let notified = 0;
    for (let i = 0; i < 119; i++) {
      now += 5;
      const step = monitor.step(input({ runtime: stopped }), first.alerts);
      logged += step.logged.length;
      notified += step.notify.length;
    }
    expect([logged, notified]).toEqual([0, 0]);
    now += 5;
    expect(monitor.step(input({ runtime: stopped }), first.alerts).logged.map((e) => e.code)).toEqual(["process_stopped"]);
  });

  it("gives no notification at the first step, only what was already wrong", () => {
    const monitor = createMiningMonitor(() => 50);
    const step = monitor.step(input({ runtime: stopped }), []);
    expect(step.alerts.map((a) => a.code)).toEqual(["process_stopped"]);
    expect(step.notify).toEqual([]);
    expect(step.logged.length).toBe(1);
  });

  it("does not count a miner the user stopped as unexpected", () => {
    const monitor = createMiningMonitor(() => 50);
    expect(monitor.step(input({ runtime: stopped, expectLocalProcess: false }), []).alerts).toEqual([]);
    expect(monitor.step(input({ runtime: { ...stopped, restartPending: true } }), []).alerts).toEqual([]);
  });

  it("keeps only the local alerts when the record could not be read", () => {
    const monitor = createMiningMonitor(() => 50);
    const current = [
      { code: "process_stopped", severity: "critical" as const },
      { code: "endpoint_mismatch", severity: "critical" as const },
      { code: "disk_low", severity: "warning" as const },
    ];
    expect(monitor.step(input({ readFailed: true, record: null }), current).alerts.map((a) => a.code)).toEqual(["process_stopped", "disk_low"]);
  });

  it("watches nothing while another wallet's miner runs, and starts over after", () => {
    let now = 100;
    const monitor = createMiningMonitor(() => now);
    monitor.step(input({ runtime: stopped }), []);
    const other = monitor.step(input({ runtime: { ...IDLE_MINING_STATUS, running: true, minerAddress: "0x2222222222222222222222222222222222222222" } }), []);
    expect(other).toEqual({ alerts: [], notify: [], logged: [] });
    now += 5;
    // As after a restart: the stopped miner is logged again and not notified at this first step.
    const again = monitor.step(input({ runtime: stopped }), []);
    expect([again.logged.length, again.notify.length]).toEqual([1, 0]);
  });

  it("sees stalled rewards after half an hour of running without growth", () => {
    let now = 0;
    const monitor = createMiningMonitor(() => now);
    monitor.step(input(), []);
    now += 1_800;
    expect(monitor.step(input(), []).alerts.map((a) => a.code)).toEqual(["rewards_stalled"]);
    now += 1_800;
    expect(monitor.step(input({ record: { ...record, rewards: "2000000000000000000" } }), []).alerts).toEqual([]);
  });
});
