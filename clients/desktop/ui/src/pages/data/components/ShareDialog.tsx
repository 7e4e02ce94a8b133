// The chosen file's share action: a button that opens the share dialog with its two ways, a link
// with a separate decryption password (the full-link switch off unless turned on, with what it
// exposes said beside it) or a share sealed to another wallet's address. Choosing one closes the
// dialog and hands the choice to the root's share flow, which asks for confirmation.
import { Share2 } from "lucide-react";
import { useId, useState } from "react";
import { t, type Locale } from "../../../texts/translate";
import { ModalDialog } from "../../../ui/ModalDialog";

export interface ShareActionProps {
  locale: Locale;
  // A private file whose share this wallet can seal; otherwise the button says why not.
  shareable: boolean;
  busy: string;
  onPasscodeShare: (fullLink: boolean) => void;
  onAddressShare: (recipient: string) => void;
}

export function ShareAction({ locale, shareable, busy, onPasscodeShare, onAddressShare }: ShareActionProps) {
  const [open, setOpen] = useState(false);
  const [fullLink, setFullLink] = useState(false);
  const [recipient, setRecipient] = useState("");
  const titleId = useId();
  const running = busy === "share" || busy === "address-share";
  return (
    <>
      <button
        type="button"
        className="secondary-button"
        disabled={!shareable || running}
        title={shareable ? undefined : t(locale, "sh_err_not_private")}
        onClick={() => {
          setFullLink(false);
          setOpen(true);
        }}
      >
        <Share2 size={16} aria-hidden />
        {t(locale, "dash_share")}
      </button>
      {open && (
        <ModalDialog titleId={titleId} onClose={() => setOpen(false)}>
          <div className="modal-card share-dialog">
            <h1 id={titleId}>{t(locale, "sh_share_title")}</h1>
            <section className="share-card" aria-label={t(locale, "sh_passcode")}>
              <h3>{t(locale, "sh_passcode")}</h3>
              <p className="field-hint">{t(locale, "sh_passcode_note")}</p>
              <label className="check-row">
                <input type="checkbox" checked={fullLink} onChange={(e) => setFullLink(e.target.checked)} />
                <span>{t(locale, "sh_full_link")}</span>
              </label>
              <p className={fullLink ? "field-hint warn" : "field-hint"}>{t(locale, fullLink ? "sh_full_link_warning" : "sh_full_link_note")}</p>
              <button
                type="button"
                className="primary-button"
                onClick={() => {
                  setOpen(false);
                  onPasscodeShare(fullLink);
                }}
              >
                {t(locale, "sh_generate")}
              </button>
            </section>
            <section className="share-card muted-card" aria-label={t(locale, "sh_address")}>
              <h3>{t(locale, "sh_address")}</h3>
              <p className="field-hint">{t(locale, "sh_address_note")}</p>
              <label className="field">
                <span className="field-label">{t(locale, "sh_recipient")}</span>
                <input value={recipient} placeholder={t(locale, "sh_recipient_placeholder")} onChange={(e) => setRecipient(e.target.value)} spellCheck={false} />
              </label>
              <button
                type="button"
                className="primary-button"
                disabled={recipient.trim() === ""}
                onClick={() => {
                  setOpen(false);
                  onAddressShare(recipient.trim());
                }}
              >
                {t(locale, "sh_address_button")}
              </button>
            </section>
            <div className="modal-actions single">
              <button type="button" className="secondary-button" onClick={() => setOpen(false)}>
                {t(locale, "wallet_confirm_cancel")}
              </button>
            </div>
          </div>
        </ModalDialog>
      )}
    </>
  );
}
