// The chosen file's share action: a button that opens the share dialog with its two ways, a link
// with a separate decryption password (the full-link switch off unless turned on, with what it
// exposes said beside it) or a share sealed to another wallet's address. Choosing one closes the
// dialog and hands the choice to the root's share flow, which asks for confirmation.
import { Share2 } from "lucide-react";
import { useId, useState } from "react";
import { t, type Locale } from "../../../texts/translate";
import { ModalDialog } from "../../../ui/ModalDialog";
import { AddressShareCard, PasscodeShareCard } from "../../../ui/ShareCards";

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
            <PasscodeShareCard
              locale={locale}
              fullLink={fullLink}
              disabled={false}
              running={false}
              onFullLink={setFullLink}
              onGenerate={() => {
                setOpen(false);
                onPasscodeShare(fullLink);
              }}
            />
            <AddressShareCard
              locale={locale}
              recipient={recipient}
              disabled={false}
              running={false}
              onRecipient={setRecipient}
              onShare={() => {
                setOpen(false);
                onAddressShare(recipient.trim());
              }}
            />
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
