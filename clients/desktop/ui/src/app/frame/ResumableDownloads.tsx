// The downloads left unfinished (the native list), in the frame under the download bar so that
// every page reaches them: each a list row like an upload task's (its icon, the name with its
// progress line and connection facts, then continue, pause ("cancel") and discard).
import { Download, Info } from "lucide-react";
import { resumableLine } from "../flows/downloads/resumableList";
import { useDownloads } from "../flows/downloads/useDownloads";
import { useActions, useAppSelector } from "../store/context";
import { selectLocale } from "../store/selectors";
import { t, type Locale } from "../../texts/translate";

export interface ResumableDownloadsProps {
  locale: Locale;
  entries: readonly Record<string, unknown>[];
  onContinue(entry: Record<string, unknown>): void;
  onPause(entry: Record<string, unknown>): void;
  onDiscard(entry: Record<string, unknown>): void;
  onInfo(entry: Record<string, unknown>): void;
}

// The list as the frame shows it, over the store and the download flows.
export function FrameResumableDownloads() {
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const entries = useAppSelector((s) => s.resumableDownloads);
  const downloads = useDownloads();
  return (
    <ResumableDownloads
      locale={locale}
      entries={entries}
      onContinue={(entry) => void downloads.continueEntry(entry)}
      onPause={(entry) => void downloads.pauseEntry(entry)}
      onDiscard={(entry) => void downloads.discardEntry(entry)}
      onInfo={(entry) => actions.openConnectionInfo({ kind: "resumable", entry })}
    />
  );
}

export function ResumableDownloads(p: ResumableDownloadsProps) {
  const { locale } = p;
  if (p.entries.length === 0) return null;
  const title = t(locale, "data_download_resume_title");
  return (
    <section className="surface" aria-label={title}>
      <div className="section-head">
        <h2>{title}</h2>
      </div>
      <ul className="task-list">
        {p.entries.map((entry) => {
          const name = String(entry.fileName ?? entry.intentId ?? "");
          return (
            <li key={String(entry.intentId)} className="list-row" data-kind={String(entry.kind ?? "")}>
              <Download size={16} aria-hidden />
              <div className="task-main">
                <strong className="mono">{name}</strong>
                <span className="field-hint">
                  {resumableLine(locale, entry)}{" "}
                  <button type="button" className="conn-info-button ghost-button" aria-label={t(locale, "conn_info_title")} onClick={() => p.onInfo(entry)}>
                    <Info size={12} aria-hidden />
                  </button>
                </span>
              </div>
              <div className="task-actions">
                <button type="button" className="secondary-button" onClick={() => p.onContinue(entry)}>
                  {t(locale, "data_download_resume_continue")}
                </button>
                <button type="button" className="secondary-button" onClick={() => p.onPause(entry)}>
                  {t(locale, "data_download_cancel")}
                </button>
                <button type="button" className="danger-button" onClick={() => p.onDiscard(entry)}>
                  {t(locale, "data_download_resume_discard")}
                </button>
              </div>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
