import { Check, CircleCheck, Loader2, TriangleAlert } from "lucide-react";
import { useId } from "react";
import { t, type Locale } from "../texts/translate";
import { DialogRows } from "./DialogRows";
import { ModalDialog } from "./ModalDialog";
import { isDismissiblePhase, shownText, type OpFlow, type OpStep } from "./opFlow";

function Steps({ steps, current, locale }: { steps: OpStep[]; current?: string; locale: Locale }) {
  const at = steps.findIndex((s) => s.id === current);
  return (
    <ol className="flow-steps">
      {steps.map((step, i) => {
        const state = at >= 0 && i < at ? "done" : i === at ? "active" : "pending";
        return (
          <li key={step.id} className={state === "pending" ? "flow-step" : `flow-step ${state}`}>
            {state === "done" && <Check size={14} aria-hidden />}
            {state === "active" && <Loader2 size={14} className="spin" aria-hidden />}
            {state === "pending" && <span className="flow-step-dot" aria-hidden />}
            <span>{shownText(locale, step.label)}</span>
          </li>
        );
      })}
    </ol>
  );
}

// The dialog of a multi-step signing operation; it cannot be dismissed while the
// operation is queued or running. Texts given as phrases are written out in `locale`.
export function OpDialog({ flow, locale }: { flow: OpFlow | null | undefined; locale: Locale }) {
  const titleId = useId();
  if (!flow) return null;
  const result = flow.phase === "done" || flow.phase === "failed";
  return (
    <ModalDialog titleId={titleId} dismissible={isDismissiblePhase(flow.phase)} onClose={flow.onClose}>
      <div className={result ? "modal-card modal-result" : "modal-card"} data-phase={flow.phase}>
        {flow.phase === "done" && (
          <div className="modal-result-icon ok">
            <CircleCheck size={24} aria-hidden />
          </div>
        )}
        {flow.phase === "failed" && (
          <div className="modal-result-icon warn">
            <TriangleAlert size={24} aria-hidden />
          </div>
        )}
        <h1 id={titleId}>{shownText(locale, flow.title)}</h1>
        {flow.phase === "confirm" && (
          <>
            {flow.rows && flow.rows.length > 0 && <DialogRows rows={flow.rows} />}
            {flow.confirmBody}
            {flow.note && <p className="modal-note">{shownText(locale, flow.note)}</p>}
            <div className="modal-actions">
              <button type="button" className="secondary-button" onClick={flow.onClose}>
                {t(locale, "wallet_confirm_cancel")}
              </button>
              <button type="button" className="primary-button" onClick={flow.onConfirm} data-autofocus="">
                {shownText(locale, flow.confirmLabel)}
              </button>
            </div>
          </>
        )}
        {flow.phase === "queued" && (
          <>
            <div className="modal-progress">
              <Loader2 size={22} className="spin" aria-hidden />
              <p>{shownText(locale, flow.detail)}</p>
            </div>
            <p className="modal-note">{t(locale, "ak_flow_running_note")}</p>
          </>
        )}
        {flow.phase === "running" && (
          <>
            <Steps steps={flow.steps ?? []} current={flow.current} locale={locale} />
            {flow.detail && <p className="modal-detail">{shownText(locale, flow.detail)}</p>}
            <p className="modal-note">{t(locale, "ak_flow_running_note")}</p>
            {flow.onCancel && (
              <div className="modal-actions">
                <button type="button" className="secondary-button" onClick={flow.onCancel}>
                  {t(locale, "upload_cancel")}
                </button>
              </div>
            )}
          </>
        )}
        {result && (
          <>
            <p className={flow.phase === "failed" ? "modal-message field-hint error" : "modal-message"}>{shownText(locale, flow.message)}</p>
            {flow.phase === "done" && flow.extra}
            <div className="modal-actions single">
              <button type="button" className="primary-button" onClick={flow.onClose} data-autofocus="">
                {t(locale, "wallet_dialog_close")}
              </button>
            </div>
          </>
        )}
      </div>
    </ModalDialog>
  );
}
