// The network path as a picture: this machine, DNS, the gateway, the chain RPC and the local
// miner in a row, each coloured by what the last check found.

import type { NetworkDiagnostics } from "../../../mining/diagnostics";
import type { NetworkCondition } from "../../../mining/networkSummary";
import { shownState, type ShownProbeState } from "./networkPieces";
import { miningText, miningTextf, type Locale } from "../../../mining/texts";

export type PanelPhase = "idle" | "running" | "done" | "error";

function dnsState(report: NetworkDiagnostics): ShownProbeState {
  if (report.dns.length === 0) return "unknown";
  if (report.dns.every((probe) => probe.state === "ok")) return "ok";
  return report.dns.some((probe) => probe.state === "ok") ? "unknown" : "failed";
}

export function pathStates(report: NetworkDiagnostics | null): Record<"local" | "dns" | "gateway" | "chain" | "miner", ShownProbeState> {
  if (report === null) return { local: "unknown", dns: "unknown", gateway: "unknown", chain: "unknown", miner: "unknown" };
  return {
    local: report.defaultInterface !== null ? "ok" : "unknown",
    dns: dnsState(report),
    gateway: shownState(report.gateway?.state),
    chain: shownState(report.chainRpc?.state),
    miner: shownState(report.miner?.state),
  };
}

const NODES = [
  { id: "local", key: "min_net_visual_local" },
  { id: "dns", key: "min_net_visual_dns" },
  { id: "gateway", key: "min_net_visual_gateway" },
  { id: "chain", key: "min_net_visual_chain" },
  { id: "miner", key: "min_net_visual_miner" },
] as const;

export function NetworkStateCanvas(props: { phase: PanelPhase; report: NetworkDiagnostics | null; condition: NetworkCondition; locale: Locale }) {
  const states = pathStates(props.report);
  const label = (state: ShownProbeState) => miningText(props.locale, `min_net_state_${state}`);
  const aria = miningTextf(props.locale, "min_net_visual_aria", {
    local: label(states.local),
    dns: label(states.dns),
    gateway: label(states.gateway),
    chain: label(states.chain),
    miner: label(states.miner),
  });
  const step = 120;
  return (
    <svg
      className={`network-canvas network-canvas-${props.phase} network-canvas-${props.condition}`}
      viewBox={`0 0 ${step * NODES.length} 74`}
      role="img"
      aria-label={aria}
    >
      {NODES.slice(1).map((node, i) => (
        <line key={node.id} className={`network-canvas-link link-${states[node.id]}`} x1={step * i + step / 2} x2={step * (i + 1) + step / 2} y1={26} y2={26} />
      ))}
      {NODES.map((node, i) => (
        <g key={node.id} className={`network-canvas-node node-${states[node.id]}`} data-node={node.id}>
          <circle cx={step * i + step / 2} cy={26} r={11} />
          <text x={step * i + step / 2} y={62} textAnchor="middle">
            {miningText(props.locale, node.key)}
          </text>
        </g>
      ))}
    </svg>
  );
}
