// The operation flow that the operation dialog shows: a chain operation moves from
// "confirm" to "queued" or "running" (back and forth as the queue decides) and ends
// in "done" or "failed".

import type { ReactNode } from "react";
import { t, tf, type Locale } from "../texts/translate";

export type OpPhase = "confirm" | "queued" | "running" | "done" | "failed";

export interface OpRow {
  label: string;
  value: ReactNode;
  mono?: boolean;
}

export interface OpStep {
  id: string;
  label: string;
}

export interface OpFlow {
  phase: OpPhase;
  title: string;
  rows?: OpRow[];
  confirmBody?: ReactNode;
  note?: ReactNode;
  confirmLabel?: string;
  steps?: OpStep[];
  current?: string;
  detail?: ReactNode;
  message?: ReactNode;
  extra?: ReactNode;
  onConfirm?: () => void;
  onClose?: () => void;
  onCancel?: () => void;
}

export type FlowSetter = (update: (flow: OpFlow | null) => OpFlow | null) => void;

// The first two steps of every chain operation.
export function opStepsCommon(locale: Locale): OpStep[] {
  return [
    { id: "context", label: t(locale, "ak_flow_step_context") },
    { id: "sign", label: t(locale, "ak_flow_step_sign") },
  ];
}

// The operation queue's position callback: moves the current flow, if any, to
// "queued" with the number of operations ahead.
export function queuedNote(setFlow: FlowSetter, locale: Locale): (ahead: number) => void {
  return (ahead) => setFlow((flow) => (flow ? { ...flow, phase: "queued", detail: tf(locale, "op_queued", { 0: ahead }) } : flow));
}

export function isDismissiblePhase(phase: OpPhase): boolean {
  return phase !== "queued" && phase !== "running";
}
