// The network check's verdict: the bottlenecks one diagnostics report shows for the local
// miner, in a fixed order, the condition they add up to, and the figures beside them.

import { MIB } from "../format/sizes";
import type { EndpointProbe, NetworkDiagnostics } from "./diagnostics";
import { routableCapacityBytes } from "./stakeCapacity";
import type { DiskSpace, MiningStatus } from "./status";

export const HIGH_LATENCY_MS = 2000;
export const LOW_THROUGHPUT_BPS = 524_288;
export const FULL_CAPACITY_RATIO = 0.05;
export const PROOF_WARNING_RATE = 80;

export type BottleneckSeverity = "critical" | "warning" | "info";
export type NetworkCondition = "blocked" | "limited" | "good" | "unknown";

export interface NetworkBottleneck {
  code: string;
  severity: BottleneckSeverity;
}

export interface NetworkSummary {
  condition: NetworkCondition;
  bottlenecks: NetworkBottleneck[];
  routableBytes: number | null;
  proofSuccessRate: number | null;
  download8MiBSeconds: number | null;
  observedRewardOstPerDay: number | null;
  proxyPath: boolean;
}

// The gateway's miner record as far as the check reads it; numbers may come as texts.
export type MinerStats = Record<string, unknown>;

export interface NetworkSummaryInput {
  diagnostics: NetworkDiagnostics | null;
  runtime: Pick<MiningStatus, "running" | "restartPending" | "reachability">;
  minerStats: MinerStats | null;
  diskInfo: DiskSpace | null;
  minDiskBytes: number;
  observedRewardOstPerDay: number | null;
}

export const conditionKeys: Record<NetworkCondition, string> = {
  good: "min_net_condition_good",
  limited: "min_net_condition_limited",
  blocked: "min_net_condition_blocked",
  unknown: "min_net_condition_unknown",
};

export const stateKeys: Record<"ok" | "failed" | "unknown" | "skipped", string> = {
  ok: "min_net_state_ok",
  failed: "min_net_state_failed",
  unknown: "min_net_state_unknown",
  skipped: "min_net_state_skipped",
};

export const adviceKeys: Record<string, string> = {
  process_stopped: "min_net_advice_process",
  process_restarting: "min_net_advice_process",
  gateway_unreachable: "min_net_advice_gateway",
  chain_rpc_unreachable: "min_net_advice_chain",
  disk_low: "min_net_advice_disk",
  miner_disk_low: "min_net_advice_disk",
  miner_status_unavailable: "min_net_advice_miner_status",
  miner_not_serving: "min_net_advice_miner_status",
  reachability_none: "min_net_advice_reachability",
  endpoint_unreachable: "min_net_advice_reachability",
  announce_stale: "min_net_advice_announce",
  not_eligible: "min_net_advice_eligible",
  not_registered: "min_net_advice_not_registered",
  proof_failures: "min_net_advice_proof",
  capacity_full: "min_net_advice_capacity",
  latency_high: "min_net_advice_latency",
  throughput_low: "min_net_advice_throughput",
  proxy_path: "min_net_advice_proxy",
};

// A number that is finite and not negative, else null.
export function finiteNonNegative(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null;
}

export function latencyOf(probe: Pick<EndpointProbe, "latencyMs"> | null | undefined): number | null {
  return finiteNonNegative(probe?.latencyMs);
}

// A record figure given as a number or a decimal text; null when it is neither or negative.
function figureOf(value: unknown): number | null {
  if (typeof value === "string" && value.trim() !== "") return finiteNonNegative(Number(value));
  return finiteNonNegative(value);
}

const figureOrZero = (value: unknown): number => figureOf(value) ?? 0;

// Share of proofs that succeeded, in percent; null before the first proof.
export function proofSuccessRate(stats: MinerStats | null): number | null {
  if (stats === null) return null;
  const ok = figureOrZero(stats.proof_success);
  const total = ok + figureOrZero(stats.proof_failure);
  return total > 0 ? (ok / total) * 100 : null;
}

export function routableBytesOf(stats: MinerStats | null): number | null {
  if (stats === null) return null;
  const reported = finiteNonNegative(stats.routable_bytes);
  if (reported !== null) return reported;
  const open = routableCapacityBytes({
    announcedBytes: figureOrZero(stats.capacity_bytes),
    usedBytes: figureOrZero(stats.used_bytes),
    reservedBytes: figureOrZero(stats.reserved_bytes),
  });
  return Math.max(0, open - figureOrZero(stats.capacity_penalty_bytes));
}

function throughputRate(d: NetworkDiagnostics | null): number | null {
  if (d?.throughput?.state !== "ok") return null;
  return finiteNonNegative(d.throughput.bytesPerSecond);
}

export function summarizeMiningNetwork(input: NetworkSummaryInput): NetworkSummary {
  const d = input.diagnostics;
  const s = input.minerStats;
  const running = input.runtime.running;
  const node = d?.miner?.status ?? null;
  const out: NetworkBottleneck[] = [];
  const add = (code: string, severity: BottleneckSeverity) => out.push({ code, severity });

  if (!running) add(input.runtime.restartPending ? "process_restarting" : "process_stopped", input.runtime.restartPending ? "warning" : "critical");
  if (d?.gateway?.state === "failed") add("gateway_unreachable", "critical");
  if (d?.chainRpc?.state === "failed") add("chain_rpc_unreachable", "critical");
  const free = finiteNonNegative(input.diskInfo?.freeBytes);
  if (free !== null && input.minDiskBytes > 0 && free < input.minDiskBytes) add("disk_low", "critical");
  if (running && d?.miner?.state === "failed") add("miner_status_unavailable", "warning");
  if (running && node?.serving === false) add("miner_not_serving", "warning");
  if (node?.diskLow === true) add("miner_disk_low", "warning");
  const reachability = (node?.reachability || input.runtime.reachability || "").toLowerCase();
  if (running && reachability === "none") add("reachability_none", "warning");
  if (running && reachability === "endpoint" && d?.minerEndpoint?.state === "failed") add("endpoint_unreachable", "warning");
  if (s?.announced_fresh === false) add("announce_stale", "warning");
  if (s?.eligible === false) add("not_eligible", "warning");
  if (running && (s === null || s.status === undefined || s.status === null || s.status === "")) add("not_registered", "warning");
  const proofRate = proofSuccessRate(s);
  if (proofRate !== null && proofRate < PROOF_WARNING_RATE) add("proof_failures", "warning");
  const routable = routableBytesOf(s);
  const announced = figureOrZero(s?.capacity_bytes);
  if (routable !== null && announced > 0 && routable / announced <= FULL_CAPACITY_RATIO) add("capacity_full", "warning");
  const slow = [latencyOf(d?.gateway), latencyOf(d?.chainRpc)].some((ms) => ms !== null && ms > HIGH_LATENCY_MS);
  if (slow) add("latency_high", "warning");
  const rate = throughputRate(d);
  if (rate !== null && rate < LOW_THROUGHPUT_BPS) add("throughput_low", "warning");
  const warnings = Array.isArray(d?.warnings) ? d.warnings : [];
  const proxyPath = d?.proxyConfigured === true || warnings.includes("proxy_configured") || warnings.includes("vpn_interface");
  if (proxyPath) add("proxy_path", "info");

  let condition: NetworkCondition = d !== null ? "good" : "unknown";
  if (out.some((b) => b.severity === "critical")) condition = "blocked";
  else if (out.some((b) => b.severity === "warning")) condition = "limited";

  return {
    condition,
    bottlenecks: out,
    routableBytes: routable,
    proofSuccessRate: proofRate,
    download8MiBSeconds: rate !== null && rate > 0 ? (8 * MIB) / rate : null,
    observedRewardOstPerDay: input.observedRewardOstPerDay,
    proxyPath,
  };
}
