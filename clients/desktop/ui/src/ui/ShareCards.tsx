// The two ways to share a private file, as cards: a link with a separate decryption password
// (the full-link box, which puts the password into the link, says what it exposes beside it) and
// a share sealed to another wallet's address.
import { Loader2 } from "lucide-react";
import { useId } from "react";
import { ADDRESS_CHECKSUM_ERROR, readAddressText } from "../format/address";
import { t, type Locale } from "../texts/translate";

export interface PasscodeShareCardProps {
  locale: Locale;
  fullLink: boolean;
  disabled: boolean;
  running: boolean;
  onFullLink: (on: boolean) => void;
  onGenerate: () => void;
}

export function PasscodeShareCard({ locale, fullLink, disabled, running, onFullLink, onGenerate }: PasscodeShareCardProps) {
  return (
    <section className="share-card" aria-label={t(locale, "sh_passcode")}>
      <h3>{t(locale, "sh_passcode")}</h3>
      <p className="field-hint">{t(locale, "sh_passcode_note")}</p>
      <label className="check-row">
        <input type="checkbox" checked={fullLink} onChange={(e) => onFullLink(e.target.checked)} />
        <span>{t(locale, "sh_full_link")}</span>
      </label>
      <p className={fullLink ? "field-hint warn" : "field-hint"}>{t(locale, fullLink ? "sh_full_link_warning" : "sh_full_link_note")}</p>
      <button type="button" className="primary-button" disabled={disabled || running} onClick={onGenerate}>
        {running && <Loader2 size={15} className="spin" aria-hidden />}
        {t(locale, "sh_generate")}
      </button>
    </section>
  );
}

export interface AddressShareCardProps {
  locale: Locale;
  recipient: string;
  disabled: boolean;
  running: boolean;
  onRecipient: (text: string) => void;
  onShare: () => void;
}

export function AddressShareCard({ locale, recipient, disabled, running, onRecipient, onShare }: AddressShareCardProps) {
  // An address whose checksum does not hold is refused at the field, before anything is signed.
  const miswritten = readAddressText(recipient).kind === "miswritten";
  const errorId = useId();
  return (
    <section className="share-card muted-card" aria-label={t(locale, "sh_address")}>
      <h3>{t(locale, "sh_address")}</h3>
      <p className="field-hint">{t(locale, "sh_address_note")}</p>
      <label className="field">
        <span className="field-label">{t(locale, "sh_recipient")}</span>
        <input
          value={recipient}
          placeholder={t(locale, "sh_recipient_placeholder")}
          onChange={(e) => onRecipient(e.target.value)}
          spellCheck={false}
          aria-invalid={miswritten}
          aria-describedby={miswritten ? errorId : undefined}
        />
      </label>
      {miswritten && (
        <p id={errorId} className="field-hint error" role="alert">
          {t(locale, ADDRESS_CHECKSUM_ERROR)}
        </p>
      )}
      <button type="button" className="primary-button" disabled={disabled || recipient.trim() === "" || miswritten || running} onClick={onShare}>
        {running && <Loader2 size={15} className="spin" aria-hidden />}
        {t(locale, "sh_address_button")}
      </button>
    </section>
  );
}
