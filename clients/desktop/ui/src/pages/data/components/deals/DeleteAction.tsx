// The deletion of a stored file: a danger button that opens an inline confirmation; confirming
// asks the root to show what the deletion refunds and costs before anything is signed.
import { Trash2 } from "lucide-react";
import { useState } from "react";
import { t, type Locale } from "../../../../texts/translate";

export interface DeleteActionProps {
  locale: Locale;
  busy: boolean;
  hasOrder: boolean;
  onDelete: () => void;
}

export function DeleteAction(p: DeleteActionProps) {
  const [open, setOpen] = useState(false);
  if (!open) {
    return (
      <button type="button" className="danger-button" disabled={p.busy || !p.hasOrder} onClick={() => setOpen(true)}>
        <Trash2 size={16} aria-hidden /> {t(p.locale, "data_delete")}
      </button>
    );
  }
  return (
    <div className="inline-confirm" role="group" aria-label={t(p.locale, "data_delete")}>
      <button type="button" className="secondary-button" onClick={() => setOpen(false)}>
        {t(p.locale, "data_delete_cancel")}
      </button>
      <button
        type="button"
        className="danger-button"
        disabled={p.busy}
        onClick={() => {
          setOpen(false);
          p.onDelete();
        }}
      >
        {t(p.locale, "data_delete_confirm")}
      </button>
    </div>
  );
}
