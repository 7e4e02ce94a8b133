// The one-line notice under the page head: its text, a copy button, the cancel of the page's own
// download while one runs, and a close button. It clears itself 5 s after it was set; a new
// notice, even with the same text, restarts the time. The text is written out from the notice's
// key and values on every render, so a language change shows the notice of the moment in the
// new language. Below it, where the last finished download was saved stays on every page until
// it is dismissed, with the way to open its folder.
import { Check, Copy, FolderOpen, Info, X } from "lucide-react";
import { useEffect, useState } from "react";
import { copyPlainText } from "../../ui/copyText";
import { phrase } from "../../texts/phrase";
import { t, tf } from "../../texts/translate";
import { NOTICE_DISMISS_MS } from "../../ui/useNoticeAutoDismiss";
import { useActions, useApp, useAppSelector } from "../store/context";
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

  if (notice === "") return <DownloadNotice />;
  return (
    <>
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
      <DownloadNotice />
    </>
  );
}

// The path is the native side's; the folder it opens is always its downloads folder, whatever
// the page says.
function DownloadNotice() {
  const { actions, services } = useApp();
  const notice = useAppSelector((s) => s.downloadNotice);
  const locale = useAppSelector(selectLocale);
  if (notice === null) return null;
  const downloads = services.downloads?.() ?? null;
  const { path } = notice;
  const open = async () => {
    let opened = false;
    try {
      opened = (await downloads?.openFolder()) === true;
    } catch {
      opened = false;
    }
    if (!opened) actions.setNotice(phrase("data_download_open_folder_failed", { path }));
  };
  return (
    <div className="notice notice-kept" role="status" aria-label={t(locale, "notifications_download_done_title")}>
      <span className="notice-icon" aria-hidden>
        <Check size={15} />
      </span>
      <span className="notice-text">{tf(locale, "data_download_desktop_done", { path })}</span>
      {downloads && (
        <button type="button" className="secondary-button" onClick={() => void open()}>
          <FolderOpen size={13} aria-hidden />
          <span>{t(locale, "data_download_open_folder")}</span>
        </button>
      )}
      <button type="button" className="secondary-button" onClick={() => actions.setDownloadNotice(null)}>
        <span>{t(locale, "data_download_notice_dismiss")}</span>
      </button>
    </div>
  );
}
