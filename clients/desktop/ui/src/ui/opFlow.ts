// The operation flow that the operation dialog shows: a chain operation moves from
// "confirm" to "queued" or "running" (back and forth as the queue decides) and ends
// in "done" or "failed".

import type { ReactNode } from "react";
import { isPhrase, phrase, say, type Phrase } from "../texts/phrase";
import { t, type Locale } from "../texts/translate";

// A text of the dialog: an element, or a phrase the dialog writes out in the language of the
// moment (so that a dialog left open across a language change follows it).
export type FlowText = ReactNode | Phrase;

export function shownText(locale: Locale, text: FlowText): ReactNode {
  return isPhrase(text) ? say(locale, text) : text;
}

// The text as plain words in `locale` (a payment prompt's summary), "" for an element.
export function plainText(locale: Locale, text: FlowText | undefined): string {
  if (isPhrase(text)) return say(locale, text);
  return typeof text === "string" || typeof text === "number" ? String(text) : "";
}

export type OpPhase = "confirm" | "queued" | "running" | "done" | "failed";

export interface OpRow {
  label: string;
  value: ReactNode;
  mono?: boolean;
}

export interface OpStep {
  id: string;
  label: string | Phrase;
}

export interface OpFlow {
  phase: OpPhase;
  title: FlowText;
  rows?: OpRow[];
  confirmBody?: ReactNode;
  note?: FlowText;
  confirmLabel?: FlowText;
  steps?: OpStep[];
  current?: string;
  detail?: FlowText;
  message?: FlowText;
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

// The same steps as phrases, written out when the dialog shows them.
export function opStepPhrases(): OpStep[] {
  return [
    { id: "context", label: phrase("ak_flow_step_context") },
    { id: "sign", label: phrase("ak_flow_step_sign") },
  ];
}

// The operation queue's position callback: moves the current flow, if any, to
// "queued" with the number of operations ahead.
export function queuedNote(setFlow: FlowSetter, _locale?: Locale): (ahead: number) => void {
  return (ahead) => setFlow((flow) => (flow ? { ...flow, phase: "queued", detail: phrase("op_queued", { 0: ahead }) } : flow));
}

export function isDismissiblePhase(phase: OpPhase): boolean {
  return phase !== "queued" && phase !== "running";
}
