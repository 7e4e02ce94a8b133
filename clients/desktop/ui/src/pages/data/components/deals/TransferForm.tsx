// The ownership transfer: the new owner's address, the button, and how many addresses will be
// able to decrypt the file afterwards. The field takes nothing but an address: one whose checksum
// does not hold, or a text that is none, is refused at the field and the button stays off.
import { Send } from "lucide-react";
import { useId } from "react";
import { ADDRESS_CHECKSUM_ERROR, readAddressField } from "../../../../format/address";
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
  const reading = readAddressField(p.target);
  const typed = p.target.trim() !== "";
  const error = !typed ? "" : reading.kind === "miswritten" ? ADDRESS_CHECKSUM_ERROR : reading.kind === "none" ? "transfer_bad_address" : "";
  const errorId = useId();
  return (
    <div className="inline-form inline-form-wide">
      <input
        type="text"
        className="mono"
        aria-label={t(p.locale, "data_transfer_to")}
        placeholder={t(p.locale, "data_transfer_to")}
        value={p.target}
        spellCheck={false}
        aria-invalid={error !== ""}
        aria-describedby={error ? errorId : undefined}
        onChange={(e) => p.onTarget(e.target.value)}
      />
      <button type="button" className="secondary-button" disabled={p.busy || !p.hasOrder || reading.kind !== "address"} onClick={p.onTransfer}>
        <Send size={16} aria-hidden /> {t(p.locale, "data_transfer")}
      </button>
      {error && (
        <span id={errorId} className="field-hint error" role="alert">
          {t(p.locale, error)}
        </span>
      )}
      <span className="field-hint">{p.decryptorCount === null ? t(p.locale, "data_not_read") : tf(p.locale, "data_transfer_hint", { now: p.decryptorCount, after: p.decryptorCount + 1 })}</span>
    </div>
  );
}
