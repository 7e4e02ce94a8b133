// The small pieces of the network check's view: probe state icons, probe cards and metrics.

import type { LucideIcon } from "lucide-react";
import { Check, CircleHelp, X } from "lucide-react";
import type { ReactNode } from "react";
import { finiteNonNegative, stateKeys } from "../../../mining/networkSummary";
import { miningText, type Locale } from "../../../mining/texts";

export type ShownProbeState = keyof typeof stateKeys;

export function shownState(state: string | null | undefined): ShownProbeState {
  return state === "ok" || state === "failed" || state === "skipped" ? state : "unknown";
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

export function ProbeCard(props: {
  locale: Locale;
  id: string;
  icon: LucideIcon;
  title: string;
  state: ShownProbeState;
  latencyMs?: number | null;
  showLatency?: boolean;
  children?: ReactNode;
}) {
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
