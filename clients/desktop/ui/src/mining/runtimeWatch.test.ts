import { buildDesktopBridge } from "../bridge/bridge";
import { createFakeShell } from "../bridge/fake";
import { watchMiningRuntime } from "./runtimeWatch";
import type { CleanupStatus, MiningStatus } from "./status";

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

// Lets the fake shell's listen confirmations and answers settle.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("watchMiningRuntime", () => {
  it("reads both statuses at once, then follows the events and log lines", async () => {
    const shell = createFakeShell({
      mining_status: () => ({ running: true, pid: 7, addr: ":9090" }),
      mining_cleanup_status: () => ({ running: false, lastExitCode: 0 }),
    });
    const bridge = buildDesktopBridge(shell.channel, "Linux");
    const statuses: MiningStatus[] = [];
    const cleanups: CleanupStatus[] = [];
    const lines: string[] = [];
    const watch = watchMiningRuntime(bridge, { onStatus: (s) => statuses.push(s), onCleanup: (s) => cleanups.push(s), onLog: (l) => lines.push(l) });
    await watch.ready;
    await settle();
    expect(statuses.map((s) => [s.running, s.pid])).toEqual([[true, 7]]);
    expect(cleanups.map((s) => s.lastExitCode)).toEqual([0]);

    shell.emit("mining-status", { running: false, restartPending: true, canStop: true });
    shell.emit("mining-log", "miner: listening on :9090");
    shell.emit("mining-log", 42);
    shell.emit("mining-cleanup-status", { running: true, pid: 11 });
    expect(statuses.at(-1)).toMatchObject({ running: false, restartPending: true, canStop: true, pid: null });
    expect(cleanups.at(-1)).toMatchObject({ running: true, pid: 11 });
    expect(lines).toEqual(["miner: listening on :9090"]);

    watch.stop();
    shell.emit("mining-status", { running: true });
    shell.emit("mining-log", "late");
    expect(statuses).toHaveLength(2);
    expect(lines).toHaveLength(1);
    await settle();
    expect(shell.listenerCount("mining-status")).toBe(0);
    expect(shell.listenerCount("mining-log")).toBe(0);
  });

  it("an answer overtaken by an event is dropped", async () => {
    const slow = deferred<unknown>();
    const shell = createFakeShell({ mining_status: () => slow.promise });
    const bridge = buildDesktopBridge(shell.channel, "Linux");
    const statuses: MiningStatus[] = [];
    const watch = watchMiningRuntime(bridge, { onStatus: (s) => statuses.push(s) });
    await settle();
    shell.emit("mining-status", { running: true, pid: 9, stopping: true });
    slow.resolve({ running: false });
    await watch.ready;
    expect(statuses.map((s) => [s.running, s.pid, s.stopping])).toEqual([[true, 9, true]]);

    shell.handle("mining_status", () => ({ running: false, lastExitCode: 1 }));
    await watch.refresh();
    expect(statuses.at(-1)).toMatchObject({ running: false, lastExitCode: 1 });
    watch.stop();
  });

  it("a failing status call leaves the picture as it was", async () => {
    const shell = createFakeShell({
      mining_status: () => {
        throw "mining state poisoned";
      },
    });
    const statuses: MiningStatus[] = [];
    const watch = watchMiningRuntime(buildDesktopBridge(shell.channel, "Linux"), { onStatus: (s) => statuses.push(s) });
    await watch.ready;
    expect(statuses).toEqual([]);
    watch.stop();
  });
});
