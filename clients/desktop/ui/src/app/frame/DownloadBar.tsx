// The download bar under the notice: the download that runs, waits paused or failed, with its
// progress line, the connection facts, pause, resume and cancel, and a track filled to its
// percent (marked on an error, whose text follows).
import { Download, Info, Pause, Play, X } from "lucide-react";
import { useId, useMemo } from "react";
import { say } from "../../texts/phrase";
import { t } from "../../texts/translate";
import { createDownloadBarActions } from "../flows/downloadBar/downloadBarActions";
import { downloadBarLine, trackPercent } from "../flows/downloadBar/downloadSnapshot";
import { useApp, useAppSelector } from "../store/context";
import { barDownload } from "../store/frameSelectors";
import { selectLocale } from "../store/selectors";

export function DownloadBar() {
  const { store, actions, services } = useApp();
  const locale = useAppSelector(selectLocale);
  const d = useAppSelector(barDownload);
  const nameId = useId();
  const bar = useMemo(() => createDownloadBarActions(store, actions, services.downloads?.() ?? null), [store, actions, services]);
  if (!d) return null;
  const error = d.status === "error";
  return (
    <section className={error ? "download-progress is-error" : "download-progress"} aria-labelledby={nameId}>
      <div className="download-progress-head">
        <Download size={15} aria-hidden />
        <strong className="download-progress-name" id={nameId} title={d.fileName}>
          {d.fileName}
        </strong>
        <span className="download-progress-meta muted small">{downloadBarLine(d, locale)}</span>
        <span className="download-progress-actions">
          <button type="button" className="icon-button" title={t(locale, "conn_info_title")} aria-label={t(locale, "conn_info_title")} onClick={bar.info}>
            <Info size={14} aria-hidden />
          </button>
          {d.status === "running" && (
            <button type="button" onClick={() => void bar.pause()}>
              <Pause size={13} aria-hidden />
              <span>{t(locale, "data_download_pause")}</span>
            </button>
          )}
          {bar.canResume(d) && (
            <button type="button" onClick={() => void bar.resume()}>
              <Play size={13} aria-hidden />
              <span>{t(locale, "data_download_resume")}</span>
            </button>
          )}
          <button type="button" onClick={() => void bar.cancel()}>
            <X size={13} aria-hidden />
            <span>{t(locale, "data_download_cancel")}</span>
          </button>
        </span>
      </div>
      <div className="download-progress-track" role="progressbar" aria-labelledby={nameId} aria-valuemin={0} aria-valuemax={100} aria-valuenow={d.percent}>
        <div className="download-progress-fill" style={{ width: `${trackPercent(d)}%` }} />
      </div>
      {error && (d.said || d.error) && (
        <p className="field-hint error" role="alert">
          {d.said ? say(locale, d.said) : d.error}
        </p>
      )}
    </section>
  );
}
