import { Loader2, Send, Trash2, type LucideIcon } from "lucide-react";
import { useId, type ReactNode } from "react";
import { ModalDialog } from "./ModalDialog";
import type { OpRow } from "./opFlow";
import { DialogRows } from "./DialogRows";

export interface ConfirmDialogProps {
  title: ReactNode;
  rows?: OpRow[];
  note?: ReactNode;
  busy?: boolean;
  destructive?: boolean;
  // The confirm's picture when it is not the default one (the bin for a destructive action,
  // the arrow of a sending one), for a yes that neither deletes nor sends.
  icon?: LucideIcon;
  cancelLabel: string;
  confirmLabel: string;
  busyLabel?: string;
  onCancel: () => void;
  onConfirm: () => void;
}

// A confirmation: dismissible only while not busy; the first focus is on cancel
// for a destructive action and on confirm otherwise.
export function ConfirmDialog(props: ConfirmDialogProps) {
  const { title, rows, note, busy = false, destructive = false, icon, cancelLabel, confirmLabel, busyLabel, onCancel, onConfirm } = props;
  const titleId = useId();
  const ConfirmIcon = icon ?? (destructive ? Trash2 : Send);
  return (
    <ModalDialog titleId={titleId} dismissible={!busy} onClose={onCancel}>
      <div className="modal-card">
        <h1 id={titleId}>{title}</h1>
        {rows && rows.length > 0 && <DialogRows rows={rows} />}
        {note && <p className="modal-note">{note}</p>}
        <div className="modal-actions">
          <button type="button" className="secondary-button" disabled={busy} onClick={onCancel} {...(destructive ? { "data-autofocus": "" } : {})}>
            {cancelLabel}
          </button>
          <button type="button" className={destructive ? "danger-button" : "primary-button"} disabled={busy} onClick={onConfirm} {...(destructive ? {} : { "data-autofocus": "" })}>
            {busy ? <Loader2 size={16} className="spin" aria-hidden /> : <ConfirmIcon size={16} aria-hidden />}
            <span>{busy ? (busyLabel ?? confirmLabel) : confirmLabel}</span>
          </button>
        </div>
      </div>
    </ModalDialog>
  );
}
