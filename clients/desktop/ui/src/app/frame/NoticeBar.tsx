// The one-line notice under the page head: its text, a copy button, the cancel of the page's own
// download while one runs, and a close button. It clears itself 5 s after it was set; a new
// notice, even with the same text, restarts the time. The text is written out from the notice's
// key and values on every render, so a language change shows the notice of the moment in the
// new language.
import { Check, Copy, Info, X } from "lucide-react";
import { useEffect, useState } from "react";
import { copyPlainText } from "../../ui/copyText";
import { t } from "../../texts/translate";
import { NOTICE_DISMISS_MS } from "../../ui/useNoticeAutoDismiss";
import { useActions, useAppSelector } from "../store/context";
import { selectLocale, selectNoticeText } from "../store/selectors";

export const COPIED_NOTICE_MS = 1_500;

export function NoticeBar() {
  const actions = useActions();
  const notice = useAppSelector(selectNoticeText);
  const serial = useAppSelector((s) => s.noticeSerial);
  const locale = useAppSelector(selectLocale);
  const cancelDownload = useAppSelector((s) => s.browserDownloadCancel);
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    if (notice === "") return undefined;
    const timer = setTimeout(() => actions.clearNotice(), NOTICE_DISMISS_MS);
    return () => clearTimeout(timer);
  }, [serial, notice === "", actions]);

  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(false), COPIED_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  if (notice === "") return null;
  return (
    <div className="notice" role="status">
      <span className="notice-icon" aria-hidden>
        <Info size={15} />
      </span>
      <span className="notice-text">{notice}</span>
      <button type="button" className="secondary-button" onClick={() => void copyPlainText(notice).then(() => setCopied(true))}>
        {copied ? <Check size={13} aria-hidden /> : <Copy size={13} aria-hidden />}
        <span>{t(locale, copied ? "common_copied" : "common_copy")}</span>
      </button>
      {cancelDownload && (
        <button type="button" className="secondary-button" onClick={cancelDownload}>
          <X size={13} aria-hidden />
          <span>{t(locale, "data_download_cancel")}</span>
        </button>
      )}
      <button type="button" className="icon-button" aria-label={t(locale, "common_close")} onClick={() => actions.clearNotice()}>
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}
