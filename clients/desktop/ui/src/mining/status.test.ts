import { IDLE_MINING_STATUS, toCleanupStatus, toDataDirInfo, toDiskSpace, toMiningStatus } from "./status";

describe("status records from the native side", () => {
  it("reads a running miner's status", () => {
    const s = toMiningStatus({
      addr: "[::1]:9090",
      adopted: true,
      canStop: true,
      endpoint: "http://node:9090",
      lastExitCode: -1073741819,
      lastStopByUser: false,
      logs: ["a", 5, "b"],
      minerAddress: "0xabc",
      peerId: "12D3",
      pid: 4242,
      reachability: "relay",
      restartPending: false,
      running: true,
      startedAt: 1_781_611_200,
      stopping: true,
    });
    expect(s).toEqual({
      addr: "[::1]:9090",
      adopted: true,
      canStop: true,
      endpoint: "http://node:9090",
      lastExitCode: -1073741819,
      lastStopByUser: false,
      logs: ["a", "b"],
      minerAddress: "0xabc",
      peerId: "12D3",
      pid: 4242,
      reachability: "relay",
      restartPending: false,
      running: true,
      startedAt: 1_781_611_200,
      stopping: true,
    });
  });

  it.each([null, "running", [], { running: "true", pid: "7", startedAt: -5, logs: "x" }])("%j reads as idle", (payload) => {
    expect(toMiningStatus(payload)).toEqual(IDLE_MINING_STATUS);
  });

  it("clean-up status, disk space and data directory", () => {
    expect(toCleanupStatus({ running: true, pid: 9, startedAt: 10, lastExitCode: null })).toEqual({
      lastExitCode: null,
      lastStopByUser: false,
      pid: 9,
      running: true,
      startedAt: 10,
      stopping: false,
    });
    expect(toDiskSpace({ freeBytes: 5, totalBytes: 10 })).toEqual({ freeBytes: 5, totalBytes: 10 });
    expect(toDiskSpace({ freeBytes: "5", totalBytes: 10 })).toBeNull();
    expect(toDataDirInfo({ blocked: true, dir: "/d", hasShards: true, owner: "0x1", sameOwner: false })).toEqual({
      blocked: true,
      dir: "/d",
      hasShards: true,
      owner: "0x1",
      sameOwner: false,
    });
    expect(toDataDirInfo({ owner: 5 }).owner).toBeNull();
  });
});
