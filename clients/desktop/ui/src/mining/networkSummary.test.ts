import { DIAGNOSTICS_JSON, diagnosticsReport, healthyMinerStats, runningStatus } from "../../test/mining/diagnosticsReport";
import { toNetworkDiagnostics } from "./diagnostics";
import { adviceKeys, summarizeMiningNetwork, type NetworkSummaryInput } from "./networkSummary";
import { miningText } from "./texts";

const input = (over: Partial<NetworkSummaryInput> = {}): NetworkSummaryInput => ({
  diagnostics: diagnosticsReport(),
  runtime: runningStatus,
  minerStats: healthyMinerStats(),
  diskInfo: { freeBytes: 800e9, totalBytes: 1000e9 },
  minDiskBytes: 50e9,
  observedRewardOstPerDay: 1.5,
  ...over,
});
const codes = (over: Partial<NetworkSummaryInput>) => summarizeMiningNetwork(input(over)).bottlenecks.map((b) => b.code);

describe("summarizeMiningNetwork over a diagnostics report", () => {
  it("a healthy report is good, with its figures", () => {
    const s = summarizeMiningNetwork(input());
    expect(s).toEqual({
      condition: "good",
      bottlenecks: [],
      routableBytes: 800e9,
      proofSuccessRate: 95,
      download8MiBSeconds: 4,
      observedRewardOstPerDay: 1.5,
      proxyPath: false,
    });
  });

  it("a stopped miner blocks with process_stopped first; a pending restart only limits", () => {
    const stopped = summarizeMiningNetwork(input({ runtime: { running: false, restartPending: false, reachability: "" }, diagnostics: diagnosticsReport({ miner: { state: "failed" } }) }));
    expect(stopped.condition).toBe("blocked");
    expect(stopped.bottlenecks[0]).toEqual({ code: "process_stopped", severity: "critical" });
    expect(stopped.bottlenecks.map((b) => b.code)).not.toContain("miner_status_unavailable");
    const restarting = summarizeMiningNetwork(input({ runtime: { running: false, restartPending: true, reachability: "" } }));
    expect(restarting.condition).toBe("limited");
    expect(restarting.bottlenecks).toEqual([{ code: "process_restarting", severity: "warning" }]);
  });

  it.each<{ name: string; over: Partial<NetworkSummaryInput>; want: string[] }>([
    {
      name: "gateway and chain down",
      over: { diagnostics: diagnosticsReport({ gateway: { state: "failed" }, chainRpc: { state: "failed" } }) },
      want: ["gateway_unreachable", "chain_rpc_unreachable"],
    },
    { name: "disk below the minimum", over: { diskInfo: { freeBytes: 49e9, totalBytes: 1e12 } }, want: ["disk_low"] },
    { name: "unknown disk", over: { diskInfo: null }, want: [] },
    { name: "miner not serving and low on disk", over: { diagnostics: diagnosticsReport({ miner: { status: { serving: false, diskLow: true } } }) }, want: ["miner_not_serving", "miner_disk_low"] },
    { name: "no reachability", over: { diagnostics: diagnosticsReport({ miner: { status: { reachability: "NONE" } } }) }, want: ["reachability_none"] },
    {
      name: "runtime reachability when the probe has none",
      over: { diagnostics: diagnosticsReport({ miner: { status: null } }), runtime: { ...runningStatus, reachability: "none" } },
      want: ["reachability_none"],
    },
    {
      name: "endpoint reach with a failed endpoint probe",
      over: { diagnostics: diagnosticsReport({ miner: { status: { reachability: "endpoint" } }, minerEndpoint: { state: "failed" } }) },
      want: ["endpoint_unreachable"],
    },
    { name: "stale announcement, not eligible", over: { minerStats: { ...healthyMinerStats(), announced_fresh: false, eligible: false } }, want: ["announce_stale", "not_eligible"] },
    { name: "no miner record", over: { minerStats: null }, want: ["not_registered"] },
    { name: "proofs failing", over: { minerStats: { ...healthyMinerStats(), proof_success: 79, proof_failure: 21 } }, want: ["proof_failures"] },
    { name: "routable 5 % of announced", over: { minerStats: { ...healthyMinerStats(), routable_bytes: 50e9 } }, want: ["capacity_full"] },
    { name: "penalty eats the routable capacity", over: { minerStats: { ...healthyMinerStats(), capacity_penalty_bytes: 760e9 } }, want: ["capacity_full"] },
    { name: "slow chain RPC", over: { diagnostics: diagnosticsReport({ chainRpc: { latencyMs: 2001 } }) }, want: ["latency_high"] },
    { name: "2000 ms is not slow", over: { diagnostics: diagnosticsReport({ gateway: { latencyMs: 2000 } }) }, want: [] },
    { name: "slow download", over: { diagnostics: diagnosticsReport({ throughput: { bytesPerSecond: 262_144 } }) }, want: ["throughput_low"] },
    { name: "vpn path", over: { diagnostics: diagnosticsReport({ warnings: ["vpn_interface"] }) }, want: ["proxy_path"] },
  ])("$name", ({ over, want }) => {
    expect(codes(over)).toEqual(want);
  });

  it("a slow download gives the 8 MiB time; the proxy note changes no condition", () => {
    const slow = summarizeMiningNetwork(input({ diagnostics: diagnosticsReport({ throughput: { bytesPerSecond: 262_144 } }) }));
    expect(slow.download8MiBSeconds).toBe(32);
    const proxy = summarizeMiningNetwork(input({ diagnostics: diagnosticsReport({ proxyConfigured: true }) }));
    expect([proxy.condition, proxy.proxyPath]).toEqual(["good", true]);
  });

  it("without a report the condition is unknown and the probe rules are silent", () => {
    const s = summarizeMiningNetwork(input({ diagnostics: null }));
    expect([s.condition, s.bottlenecks, s.download8MiBSeconds]).toEqual(["unknown", [], null]);
  });

  it("negative or missing proof counts never give a rate outside 0..100", () => {
    expect(summarizeMiningNetwork(input({ minerStats: { ...healthyMinerStats(), proof_success: -5, proof_failure: 10 } })).proofSuccessRate).toBe(0);
    expect(summarizeMiningNetwork(input({ minerStats: { status: "active" } })).proofSuccessRate).toBeNull();
    expect(summarizeMiningNetwork(input({ minerStats: { ...healthyMinerStats(), proof_success: "9", proof_failure: "1" } })).proofSuccessRate).toBe(90);
  });

  it("every bottleneck code has advice with a text", () => {
    for (const key of new Set(Object.values(adviceKeys))) {
      expect(miningText("en", key)).not.toBe(key);
      expect(miningText("zh", key)).not.toBe(key);
    }
  });
});

describe("toNetworkDiagnostics", () => {
  it("reads the written report as it is and refuses an answer without its probes", () => {
    expect(toNetworkDiagnostics(JSON.parse(DIAGNOSTICS_JSON))).toEqual(JSON.parse(DIAGNOSTICS_JSON));
    expect(toNetworkDiagnostics(null)).toBeNull();
    expect(toNetworkDiagnostics([])).toBeNull();
    expect(toNetworkDiagnostics({ ...diagnosticsReport(), gateway: null })).toBeNull();
    expect(toNetworkDiagnostics({ ...diagnosticsReport(), throughput: [] })).toBeNull();
  });

  it("a member of the wrong type takes its absent value", () => {
    const odd = toNetworkDiagnostics({
      ...diagnosticsReport(),
      checkedAt: "soon",
      dns: {},
      interfaces: [null, { name: 5, kind: "wifi", ipv4: "1.2.3.4", ipv6: [1, "::1"] }],
      gateway: { state: "fine", latencyMs: -4, statusCode: "200", target: 7, error: {} },
      miner: { state: "ok", status: "up", metrics: [] },
      throughput: { state: "ok", bytesPerSecond: "fast" },
      warnings: "vpn_interface",
      proxyConfigured: "yes",
    });
    expect(odd).toMatchObject({
      checkedAt: 0,
      dns: [],
      interfaces: [{ name: "", kind: "other", ipv4: [], ipv6: ["::1"], isDefault: false }],
      gateway: { state: "skipped", latencyMs: null, statusCode: null, target: "", error: null },
      miner: { state: "ok", status: null, metrics: null, target: "" },
      throughput: { state: "ok", bytesPerSecond: null, bytes: 0, durationMs: 0 },
      warnings: [],
      proxyConfigured: false,
    });
  });
});
