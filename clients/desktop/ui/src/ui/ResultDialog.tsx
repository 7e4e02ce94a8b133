// The outcome of a transaction: a status icon, the title, the message and the hash with its copy
// button, and one close button.
import { AlertTriangle, Check, Clock, Copy } from "lucide-react";
import { useId } from "react";
import { ModalDialog } from "./ModalDialog";

export interface TxOutcome {
  ok: boolean;
  pending: boolean;
  title: string;
  message: string;
  hash?: string;
}

export interface ResultDialogProps {
  outcome: TxOutcome;
  hashLabel: string;
  copyLabel: string;
  copied: boolean;
  onCopy: () => void;
  closeLabel: string;
  onClose: () => void;
}

export function ResultDialog({ outcome, hashLabel, copyLabel, copied, onCopy, closeLabel, onClose }: ResultDialogProps) {
  const titleId = useId();
  const tone = outcome.ok ? "ok" : outcome.pending ? "warn" : "bad";
  return (
    <ModalDialog titleId={titleId} onClose={onClose}>
      <div className="modal-card modal-result">
        <div className={`modal-icon ${tone}`} aria-hidden>
          {outcome.ok ? <Check size={22} /> : outcome.pending ? <Clock size={22} /> : <AlertTriangle size={22} />}
        </div>
        <h1 id={titleId} className="modal-title">
          {outcome.title}
        </h1>
        <p className={outcome.ok || outcome.pending ? "modal-message" : "modal-message error"}>{outcome.message}</p>
        {outcome.hash && (
          <div className="modal-hash">
            <span className="muted small">{hashLabel}</span>
            <span className="mono">{outcome.hash}</span>
            <button type="button" className="icon-button" aria-label={copyLabel} onClick={onCopy}>
              {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
            </button>
          </div>
        )}
        <div className="modal-actions single">
          <button type="button" className="primary-button" onClick={onClose}>
            {closeLabel}
          </button>
        </div>
      </div>
    </ModalDialog>
  );
}
