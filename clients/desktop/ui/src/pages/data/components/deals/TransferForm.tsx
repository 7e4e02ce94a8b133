// The ownership transfer: the new owner's address, the button, and how many addresses will be
// able to decrypt the file afterwards.
import { Send } from "lucide-react";
import { t, tf, type Locale } from "../../../../texts/translate";

export interface TransferFormProps {
  locale: Locale;
  busy: boolean;
  hasOrder: boolean;
  target: string;
  decryptorCount: number | null;
  onTarget: (text: string) => void;
  onTransfer: () => void;
}

export function TransferForm(p: TransferFormProps) {
  return (
    <div className="inline-form inline-form-wide">
      <input
        type="text"
        className="mono"
        aria-label={t(p.locale, "data_transfer_to")}
        placeholder={t(p.locale, "data_transfer_to")}
        value={p.target}
        spellCheck={false}
        onChange={(e) => p.onTarget(e.target.value)}
      />
      <button type="button" className="secondary-button" disabled={p.busy || !p.hasOrder || p.target.trim() === ""} onClick={p.onTransfer}>
        <Send size={16} aria-hidden /> {t(p.locale, "data_transfer")}
      </button>
      <span className="field-hint">{p.decryptorCount === null ? t(p.locale, "data_not_read") : tf(p.locale, "data_transfer_hint", { 0: p.decryptorCount + 1 })}</span>
    </div>
  );
}
