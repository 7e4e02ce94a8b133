import { diagnosticsReport } from "../../test/mining/diagnosticsReport";
import { buildNetworkStateVisual, combine, probeState } from "./networkStateVisual";

const MIB = 1_048_576;

describe("the network-state visual", () => {
  it("shows a check in flight as every node and link active, moving", () => {
    const v = buildNetworkStateVisual("running", null, "unknown");
    expect(Object.values(v.nodes)).toEqual(["active", "active", "active", "active", "active"]);
    expect(v.links).toEqual(["active", "active", "active", "active", "active"]);
    expect([v.animate, v.packetSpeed, v.packetCount]).toEqual([true, 90, 2]);
  });

  it.each([
    ["idle", "idle"],
    ["error", "bad"],
    ["done", "idle"],
  ] as const)("without diagnostics in the phase %s the local node is %s and nothing moves", (phase, local) => {
    const v = buildNetworkStateVisual(phase, null, "unknown");
    expect(v.nodes).toEqual({ local, dns: "idle", gateway: "idle", chain: "idle", miner: "idle" });
    expect(v.links[0]).toBe(phase === "error" ? "bad" : "idle");
    expect([v.animate, v.packetSpeed, v.packetCount]).toEqual([false, 0, 0]);
  });

  it("colours a healthy path ok and moves packets at the throughput's speed", () => {
    const v = buildNetworkStateVisual("done", diagnosticsReport({ throughput: { bytesPerSecond: MIB } }), "good");
    expect(Object.values(v.nodes)).toEqual(["ok", "ok", "ok", "ok", "ok"]);
    expect(v.links).toEqual(["ok", "ok", "ok", "ok", "ok"]);
    expect([v.animate, v.packetSpeed, v.packetCount]).toEqual([true, 94, 2]);
  });

  it.each([
    ["no measured throughput", { throughput: { bytesPerSecond: null } }, "good", 70, 1],
    ["4 MiB/s", { throughput: { bytesPerSecond: 4 * MIB } }, "good", Math.round(70 + (Math.log2(5) / 5) * 120), 3],
    ["31 MiB/s and more", { throughput: { bytesPerSecond: 100 * MIB } }, "good", 190, 3],
    ["a slow gateway", { throughput: { bytesPerSecond: MIB }, gateway: { latencyMs: 1_500 } }, "good", Math.round(94 * 0.65), 2],
    ["a limited path", { throughput: { bytesPerSecond: MIB } }, "limited", Math.round(94 * 0.85), 2],
    ["a slow chain on a limited path", { throughput: { bytesPerSecond: MIB }, chainRpc: { latencyMs: 2_000 } }, "limited", Math.round(94 * 0.65 * 0.85), 2],
  ] as const)("with %s the packets move at their speed", (_name, patch, condition, speed, count) => {
    const v = buildNetworkStateVisual("done", diagnosticsReport(patch as Parameters<typeof diagnosticsReport>[0]), condition);
    expect([v.packetSpeed, v.packetCount]).toEqual([speed, count]);
  });

  it("does not move on a blocked or unknown path", () => {
    for (const condition of ["blocked", "unknown"] as const) expect(buildNetworkStateVisual("done", diagnosticsReport(), condition).animate).toBe(false);
  });

  it("leaves DNS idle without name checks, and the first link follows the local node", () => {
    const ok = buildNetworkStateVisual("done", diagnosticsReport({ dns: [] }), "good");
    expect([ok.nodes.local, ok.nodes.dns, ok.links[0]]).toEqual(["ok", "idle", "idle"]);
    const bad = buildNetworkStateVisual("done", diagnosticsReport({ dns: [], interfaces: [] }), "good");
    expect([bad.nodes.local, bad.nodes.dns, bad.links[0]]).toEqual(["bad", "idle", "bad"]);
  });

  it("marks a failed name check, a miner not serving and a miner behind a relay", () => {
    const failed = diagnosticsReport({
      dns: [
        { host: "a", state: "ok", latencyMs: 1, addresses: [], error: null },
        { host: "b", state: "failed", latencyMs: null, addresses: [], error: "nx" },
      ],
    });
    expect(buildNetworkStateVisual("done", failed, "limited").nodes.dns).toBe("bad");
    expect(buildNetworkStateVisual("done", diagnosticsReport({ miner: { status: { serving: false } } }), "limited").nodes.miner).toBe("bad");
    const relay = buildNetworkStateVisual("done", diagnosticsReport({ miner: { status: { reachability: "relay" } } }), "limited");
    expect(relay.nodes.miner).toBe("warn");
    expect(relay.links).toEqual(["ok", "ok", "ok", "warn", "warn"]);
    expect(buildNetworkStateVisual("done", diagnosticsReport({ gateway: { state: "skipped" }, chainRpc: { state: "failed" } }), "blocked").nodes).toMatchObject({ gateway: "idle", chain: "bad" });
  });

  it("combines two states, the worse first", () => {
    expect(combine("ok", "bad")).toBe("bad");
    expect(combine("warn", "active")).toBe("warn");
    expect(combine("active", "idle")).toBe("active");
    expect(combine("ok", "ok")).toBe("ok");
    expect(combine("ok", "idle")).toBe("idle");
    expect([probeState("ok"), probeState("failed"), probeState("skipped"), probeState(undefined)]).toEqual(["ok", "bad", "idle", "idle"]);
  });
});
