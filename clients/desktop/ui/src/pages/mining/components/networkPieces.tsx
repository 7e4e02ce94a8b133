// The small pieces of the network check's view: probe state icons, probe cards and metrics.

import type { LucideIcon } from "lucide-react";
import { Check, CircleHelp, X } from "lucide-react";
import type { ReactNode } from "react";
import { finiteNonNegative, stateKeys } from "../../../mining/networkSummary";
import type { NetworkDiagnostics } from "../../../mining/diagnostics";
import { miningText, type Locale } from "../../../mining/texts";

export type ShownProbeState = keyof typeof stateKeys;

export function shownState(state: string | null | undefined): ShownProbeState {
  return state === "ok" || state === "failed" || state === "skipped" ? state : "unknown";
}

// The path card's states: this machine, then name resolution, gateway, chain RPC and miner.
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

// "—" without a number, else the rounded milliseconds.
export function latencyLabel(ms: unknown): string {
  const value = finiteNonNegative(ms);
  return value === null ? "—" : `${Math.round(value)} ms`;
}

const STATE_ICONS: Record<ShownProbeState, LucideIcon> = { ok: Check, failed: X, skipped: CircleHelp, unknown: CircleHelp };

// A check mark for ok, a cross for failed, a question mark otherwise.
export function ProbeStateIcon({ state }: { state: ShownProbeState }) {
  const Icon = STATE_ICONS[state];
  return <Icon className={`probe-state-icon probe-${state}`} size={13} aria-hidden data-icon={state} />;
}

export function ProbeCard(props: { locale: Locale; id: string; icon: LucideIcon; title: string; state: ShownProbeState; latencyMs?: number | null; showLatency?: boolean; children?: ReactNode }) {
  const showLatency = props.showLatency !== false;
  const Icon = props.icon;
  return (
    <section className={`probe-card probe-card-${props.state}`} data-probe={props.id} aria-label={props.title}>
      <header className="probe-card-head">
        <Icon className="probe-card-icon" size={15} aria-hidden />
        <span className="probe-card-title">{props.title}</span>
        <span className="probe-card-state" data-state={props.state}>
          <ProbeStateIcon state={props.state} />
          {miningText(props.locale, stateKeys[props.state])}
        </span>
      </header>
      <div className="probe-card-body">
        {showLatency && <div className="probe-latency">{latencyLabel(props.latencyMs)}</div>}
        {props.children}
      </div>
    </section>
  );
}

export function NetworkMetric({ label, value }: { label: string; value: string }) {
  return (
    <div className="network-metric">
      <span className="network-metric-label">{label}</span>
      <strong className="network-metric-value">{value}</strong>
    </div>
  );
}
