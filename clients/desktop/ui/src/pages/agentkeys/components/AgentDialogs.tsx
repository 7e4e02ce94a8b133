// The agent keys page's dialogs: the creation flow with its three steps and the key string at
// the end, and the generic form of the expiry and quota changes.
import { Check, Copy, Loader2 } from "lucide-react";
import { useId, type KeyboardEvent } from "react";
import { t, type Locale } from "../../../texts/translate";
import { DialogRows } from "../../../ui/DialogRows";
import { ModalDialog } from "../../../ui/ModalDialog";
import type { OpRow } from "../../../ui/opFlow";
import { AGENT_FLOW_STEPS, type AgentFlow } from "../agentKeysModel";

export interface AgentFlowDialogProps {
  flow: AgentFlow;
  locale: Locale;
  copied: boolean;
  onCopy: () => void;
  onClose: () => void;
}

export function AgentFlowDialog({ flow, locale, copied, onCopy, onClose }: AgentFlowDialogProps) {
  const titleId = useId();
  const running = flow.stage !== "done" && flow.stage !== "failed";
  const current = AGENT_FLOW_STEPS.findIndex((s) => s.id === flow.stage);
  const title = running ? "ak_flow_title" : flow.stage === "done" ? "ak_flow_done_title" : "ak_flow_failed_title";
  return (
    <ModalDialog titleId={titleId} dismissible={!running} onClose={onClose} className="agent-flow-dialog">
      <div className="modal-card" data-stage={flow.stage}>
        <h1 id={titleId}>{t(locale, title)}</h1>
        {running && (
          <>
            <ol className="flow-steps">
              {AGENT_FLOW_STEPS.map((step, i) => (
                <li key={step.id} className={i < current ? "flow-step done" : i === current ? "flow-step active" : "flow-step"}>
                  {i < current ? <Check size={14} aria-hidden /> : i === current ? <Loader2 size={14} className="spin" aria-hidden /> : <span className="flow-step-dot" aria-hidden />}
                  <span>{locale === "zh" ? step.zh : step.en}</span>
                </li>
              ))}
            </ol>
            <p className="modal-note">{t(locale, "ak_flow_running_note")}</p>
          </>
        )}
        {flow.stage === "done" && (
          <>
            <p className="modal-note">{t(locale, "ak_flow_done_note")}</p>
            <div className="field">
              <span className="field-label">{t(locale, "ak_key_string")}</span>
              <code className="mono break agent-key-string">{flow.agentKey}</code>
            </div>
            <div className="modal-actions">
              <button type="button" className="secondary-button" onClick={onCopy}>
                {copied ? <Check size={16} aria-hidden /> : <Copy size={16} aria-hidden />}
                <span>{t(locale, "common_copy")}</span>
              </button>
              <button type="button" className="primary-button" onClick={onClose} data-autofocus="">
                {t(locale, "ak_flow_close")}
              </button>
            </div>
          </>
        )}
        {flow.stage === "failed" && (
          <>
            <p className="field-hint error" role="alert">
              {flow.message}
            </p>
            <div className="modal-actions">
              <button type="button" className="primary-button" onClick={onClose} data-autofocus="">
                {t(locale, "wallet_dialog_close")}
              </button>
            </div>
          </>
        )}
      </div>
    </ModalDialog>
  );
}

export interface AgentManageDialogProps {
  title: string;
  rows: OpRow[];
  presets?: { label: string; value: string }[];
  inputLabel: string;
  inputType?: string;
  inputMin?: string;
  value: string;
  onValue: (value: string) => void;
  secondInput?: { label: string; value: string; placeholder?: string; onValue: (value: string) => void };
  note?: string;
  error?: string;
  busy: boolean;
  busyLabel: string;
  confirmLabel: string;
  cancelLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
}

// A modal form of one or two inputs; not dismissible while busy; Enter confirms.
export function AgentManageDialog(p: AgentManageDialogProps) {
  const titleId = useId();
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !p.busy) {
      event.preventDefault();
      p.onConfirm();
    }
  };
  return (
    <ModalDialog titleId={titleId} dismissible={!p.busy} onClose={p.onCancel} className="agent-manage-dialog">
      <div className="modal-card">
        <h1 id={titleId}>{p.title}</h1>
        <DialogRows rows={p.rows} />
        {p.presets && p.presets.length > 0 && (
          <div className="chip-row">
            {p.presets.map((preset) => (
              <button key={preset.label} type="button" className={preset.value === p.value ? "chip active" : "chip"} disabled={p.busy} onClick={() => p.onValue(preset.value)}>
                {preset.label}
              </button>
            ))}
          </div>
        )}
        <label className="field">
          <span className="field-label">{p.inputLabel}</span>
          <input type={p.inputType ?? "text"} min={p.inputMin} value={p.value} disabled={p.busy} onChange={(e) => p.onValue(e.target.value)} onKeyDown={onKey} data-autofocus="" />
        </label>
        {p.secondInput && (
          <label className="field">
            <span className="field-label">{p.secondInput.label}</span>
            <input type="text" value={p.secondInput.value} placeholder={p.secondInput.placeholder} disabled={p.busy} onChange={(e) => p.secondInput?.onValue(e.target.value)} onKeyDown={onKey} />
          </label>
        )}
        {p.note && <p className="modal-note">{p.note}</p>}
        {p.error && (
          <p className="field-hint error" role="alert">
            {p.error}
          </p>
        )}
        <div className="modal-actions">
          <button type="button" className="secondary-button" disabled={p.busy} onClick={p.onCancel}>
            {p.cancelLabel}
          </button>
          <button type="button" className="primary-button" disabled={p.busy} onClick={p.onConfirm}>
            {p.busy && <Loader2 size={16} className="spin" aria-hidden />}
            <span>{p.busy ? p.busyLabel : p.confirmLabel}</span>
          </button>
        </div>
      </div>
    </ModalDialog>
  );
}
