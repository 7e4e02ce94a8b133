// The quick-pay window: back-to-back signatures of the same payment within it skip the PIN.
import { Check } from "lucide-react";
import { useId } from "react";
import { t, tf } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { ModalDialog } from "../../../ui/ModalDialog";

export const QUICK_PAY_CHOICES = [0, 5, 15, 30] as const;

export function quickPayLabel(locale: Locale, minutes: number): string {
  return minutes === 0 ? t(locale, "security_quick_pay_off") : tf(locale, "security_quick_pay_window", { minutes });
}

export interface QuickPayDialogProps {
  locale: Locale;
  current: number;
  onClose: () => void;
  onPick: (minutes: number) => void;
}

export function QuickPayDialog({ locale, current, onClose, onPick }: QuickPayDialogProps) {
  const titleId = useId();
  return (
    <ModalDialog titleId={titleId} onClose={onClose}>
      <div className="modal-card">
        <h1 id={titleId}>{t(locale, "security_quick_pay_title")}</h1>
        <p className="modal-note">{t(locale, "security_quick_pay_body")}</p>
        <div className="security-options" role="radiogroup" aria-labelledby={titleId}>
          {QUICK_PAY_CHOICES.map((minutes) => (
            <button
              key={minutes}
              type="button"
              role="radio"
              aria-checked={minutes === current}
              className={`security-option${minutes === current ? " active" : ""}`}
              onClick={() => {
                onPick(minutes);
                onClose();
              }}
            >
              <span>{quickPayLabel(locale, minutes)}</span>
              {minutes === current && <Check size={16} aria-hidden />}
            </button>
          ))}
        </div>
        <div className="modal-actions">
          <button type="button" className="secondary-button" onClick={onClose} data-autofocus="">
            {t(locale, "wallet_confirm_cancel")}
          </button>
        </div>
      </div>
    </ModalDialog>
  );
}
