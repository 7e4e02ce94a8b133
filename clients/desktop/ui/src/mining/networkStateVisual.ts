// The mining node's network path as five nodes (this machine, name resolution, gateway, chain
// RPC, miner) and five links, each with a state taken from the native diagnostics, and whether
// and how fast packets move along it.
import type { NetworkDiagnostics } from "./diagnostics";
import type { NetworkCondition } from "./networkSummary";

export type VisualState = "idle" | "active" | "ok" | "warn" | "bad";
export type PathNode = "local" | "dns" | "gateway" | "chain" | "miner";
export type PanelPhase = "idle" | "running" | "done" | "error";

export const PATH_NODES: readonly PathNode[] = ["local", "dns", "gateway", "chain", "miner"];
export const PATH_LINKS: readonly (readonly [PathNode, PathNode])[] = [
  ["local", "dns"],
  ["dns", "gateway"],
  ["dns", "chain"],
  ["gateway", "miner"],
  ["chain", "miner"],
];

export interface NetworkStateVisual {
  nodes: Record<PathNode, VisualState>;
  links: VisualState[];
  animate: boolean;
  packetSpeed: number;
  packetCount: number;
}

export function probeState(state: string | null | undefined): VisualState {
  return state === "ok" ? "ok" : state === "failed" ? "bad" : "idle";
}

export function combine(a: VisualState, b: VisualState): VisualState {
  if (a === "bad" || b === "bad") return "bad";
  if (a === "warn" || b === "warn") return "warn";
  if (a === "active" || b === "active") return "active";
  if (a === "ok" && b === "ok") return "ok";
  return "idle";
}

const allNodes = (state: VisualState): Record<PathNode, VisualState> => ({ local: state, dns: state, gateway: state, chain: state, miner: state });
const positive = (n: number | null | undefined): n is number => typeof n === "number" && Number.isFinite(n) && n > 0;

function withLinks(nodes: Record<PathNode, VisualState>, animate: boolean, packetSpeed: number, packetCount: number): NetworkStateVisual {
  return { nodes, links: PATH_LINKS.map(([a, b]) => combine(nodes[a], nodes[b])), animate, packetSpeed, packetCount };
}

export function buildNetworkStateVisual(phase: PanelPhase, diagnostics: NetworkDiagnostics | null, condition: NetworkCondition): NetworkStateVisual {
  if (!diagnostics) {
    if (phase === "running") return withLinks(allNodes("active"), true, 90, 2);
    const nodes = allNodes("idle");
    if (phase === "error") nodes.local = "bad";
    return withLinks(nodes, false, 0, 0);
  }
  const dns = diagnostics.dns;
  let miner = probeState(diagnostics.miner?.state);
  if (miner === "ok") {
    const status = diagnostics.miner.status;
    if (status?.serving === false) miner = "bad";
    else if (status?.reachability === "relay") miner = "warn";
  }
  const nodes: Record<PathNode, VisualState> = {
    local: diagnostics.interfaces.length > 0 ? "ok" : "bad",
    dns: dns.some((p) => p.state === "failed") ? "bad" : dns.length > 0 ? "ok" : "idle",
    gateway: probeState(diagnostics.gateway?.state),
    chain: probeState(diagnostics.chainRpc?.state),
    miner,
  };
  if (phase !== "done" || (condition !== "good" && condition !== "limited")) return withLinks(nodes, false, 0, 0);
  const perSecond = diagnostics.throughput?.bytesPerSecond;
  const mib = positive(perSecond) ? perSecond / 1_048_576 : 0;
  let speed = 70 + Math.min(1, Math.log2(1 + mib) / 5) * 120;
  const slow = [diagnostics.gateway?.latencyMs, diagnostics.chainRpc?.latencyMs].some((l) => positive(l) && l > 1_000);
  if (slow) speed *= 0.65;
  if (condition === "limited") speed *= 0.85;
  const packets = mib >= 4 ? 3 : mib >= 1 ? 2 : 1;
  return withLinks(nodes, true, Math.round(speed), packets);
}

// The text key naming each state in the canvas's accessible name.
export const stateLabelKeys: Record<VisualState, string> = {
  idle: "min_net_state_skipped",
  active: "min_net_running",
  ok: "min_net_state_ok",
  warn: "min_net_condition_limited",
  bad: "min_net_state_failed",
};
