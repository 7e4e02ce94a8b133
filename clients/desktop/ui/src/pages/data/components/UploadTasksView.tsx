// The upload task list: the queue's tasks in three groups with their progress and actions, and
// the selection mode that terminates several at once.
import { Info, UploadCloud } from "lucide-react";
import { useEffect, useState } from "react";
import { formatSize } from "../../../format/sizes";
import { uploadErrorDetail, uploadErrorText } from "../../../format/errors";
import { outsideText } from "../../../lib/outsideText";
import { t, tf, type Locale } from "../../../texts/translate";
import { EmptyState } from "../../../ui/EmptyState";
import type { UploadTask } from "../../../app/store/uploadTypes";
import { isUnfinished, taskGroups, taskPercent, transportLabelKey } from "../dataModel";
import { localeDateTimeText } from "../../../format/localeTexts";

export interface UploadTasksViewProps {
  locale: Locale;
  tasks: readonly UploadTask[];
  onPause: (id: string) => void;
  onResume: (id: string) => void;
  onRetry: (id: string) => void;
  onTerminate: (task: UploadTask) => void;
  onTerminateBatch: (tasks: UploadTask[]) => void;
  onRemove: (id: string) => void;
  onRescue: (task: UploadTask) => void;
  onGoUpload: () => void;
  onConnectionInfo: (task: UploadTask) => void;
}

const ACTIVE = new Set(["creating", "queued", "uploading"]);
const short = (a: string) => (a.length > 12 ? `${a.slice(0, 6)}…${a.slice(-4)}` : a);

function TaskRow(p: UploadTasksViewProps & { task: UploadTask; selecting: boolean; selected: boolean; onToggle: () => void }) {
  const { locale, task } = p;
  const active = ACTIVE.has(task.status);
  const transport = transportLabelKey(task.transports);
  const line = [
    formatSize(task.fileSize),
    t(locale, `upload_status_${task.status}`),
    task.agentAddress ? short(task.agentAddress) : "",
    task.segmentsTotal > 0 ? tf(locale, "uploads_progress", { done: task.segmentsDone, total: task.segmentsTotal }) : "",
    transport ? t(locale, transport) : "",
  ].filter((s) => s !== "");
  const error = task.lastError ? uploadErrorText(locale, task.lastError) : "";
  const errorDetail = task.lastError ? uploadErrorDetail(task.lastError) : "";
  const selectable = p.selecting && isUnfinished(task);
  return (
    <li className={selectable && p.selected ? "list-row selected" : "list-row"} data-status={task.status} onClick={selectable ? p.onToggle : undefined}>
      {selectable && <input type="checkbox" checked={p.selected} onChange={p.onToggle} onClick={(e) => e.stopPropagation()} aria-label={task.fileName} />}
      <UploadCloud size={16} aria-hidden />
      <div className="task-main">
        <strong className="mono">{task.fileName}</strong>
        <span className="field-hint">
          {line.join(" · ")}{" "}
          <button type="button" className="conn-info-button ghost-button" aria-label={t(locale, "conn_info_title")} onClick={() => p.onConnectionInfo(task)}>
            <Info size={12} aria-hidden />
          </button>
        </span>
        {task.createdAt > 0 && <span className="field-hint">{localeDateTimeText(task.createdAt * 1000, locale === "zh" ? "zh-CN" : "en-US")}</span>}
        {active && (
          <div className="meter" role="progressbar" aria-label={task.fileName} aria-valuenow={taskPercent(task)} aria-valuemin={0} aria-valuemax={100}>
            <div className="meter-fill" style={{ width: `${taskPercent(task)}%` }} />
          </div>
        )}
      </div>
      {/* A failure's text (addresses, URLs, one cause after another) takes a line of its own
          across the row, drawn under the name and the buttons (pieces.css), not in the column
          they leave; it is read before the buttons that answer it. */}
      {error && <span className="field-hint error task-error">{error}</span>}
      {errorDetail && <span className="field-hint task-error task-error-detail">{outsideText(errorDetail)}</span>}
      {!p.selecting && (
        <div className="task-actions">
          {active && (
            <button type="button" className="secondary-button" onClick={() => p.onPause(task.id)}>
              {t(locale, "uploads_action_pause")}
            </button>
          )}
          {task.status === "failed" && (
            <button type="button" className="secondary-button" onClick={() => p.onRetry(task.id)}>
              {t(locale, "uploads_action_retry")}
            </button>
          )}
          {task.status === "paused" && (
            <button type="button" className="secondary-button" onClick={() => p.onResume(task.id)}>
              {t(locale, "uploads_action_resume")}
            </button>
          )}
          {task.intentId && (active || task.status === "paused" || task.status === "failed") && (
            <button type="button" className="secondary-button" onClick={() => p.onRescue(task)}>
              {t(locale, "uploads_action_rescue")}
            </button>
          )}
          {isUnfinished(task) && (
            <button type="button" className="danger-button" onClick={() => p.onTerminate(task)}>
              {t(locale, "uploads_action_terminate")}
            </button>
          )}
          {!isUnfinished(task) && (
            <button type="button" className="link-button" onClick={() => p.onRemove(task.id)}>
              {t(locale, "uploads_action_remove")}
            </button>
          )}
        </div>
      )}
    </li>
  );
}

export function UploadTasksView(p: UploadTasksViewProps) {
  const { locale, tasks } = p;
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const unfinished = tasks.filter(isUnfinished);
  useEffect(() => {
    setSelected((s) => {
      const kept = new Set([...s].filter((id) => unfinished.some((x) => x.id === id)));
      return kept.size === s.size ? s : kept;
    });
  }, [tasks]); // eslint-disable-line react-hooks/exhaustive-deps
  const mode = (on: boolean) => {
    setSelecting(on);
    setSelected(new Set());
  };
  const toggle = (id: string) => setSelected((s) => (s.has(id) ? new Set([...s].filter((x) => x !== id)) : new Set([...s, id])));
  const all = unfinished.length > 0 && unfinished.every((x) => selected.has(x.id));
  return (
    <section id="data-uploads" className="data-layout">
      <div className="surface">
        <div className="section-head">
          <h2>{t(locale, "up_title")}</h2>
          {unfinished.length > 0 && (
            <button type="button" className="secondary-button" onClick={() => mode(!selecting)}>
              {t(locale, selecting ? "uploads_terminate_cancel" : "uploads_terminate_batch")}
            </button>
          )}
        </div>
        {tasks.length === 0 ? (
          <>
            <EmptyState icon={UploadCloud} title={t(locale, "uploads_empty")} body="" />
            <button type="button" className="primary-button" onClick={p.onGoUpload}>
              {t(locale, "uploads_go")}
            </button>
          </>
        ) : (
          taskGroups(tasks).map((g) => (
            <div key={g.key} className="task-group">
              <h3 id={`task-group-${g.key}`}>{t(locale, g.key)}</h3>
              <ul className="task-list" aria-labelledby={`task-group-${g.key}`}>
                {g.tasks.map((task) => (
                  <TaskRow key={task.id} {...p} task={task} selecting={selecting} selected={selected.has(task.id)} onToggle={() => toggle(task.id)} />
                ))}
              </ul>
            </div>
          ))
        )}
        {selecting && (
          <div className="inline-form">
            <span>{tf(locale, "uploads_terminate_selected", { count: selected.size })}</span>
            <button type="button" className="secondary-button" onClick={() => setSelected(all ? new Set() : new Set(unfinished.map((x) => x.id)))}>
              {t(locale, all ? "uploads_terminate_clear_all" : "uploads_terminate_select_all")}
            </button>
            <button
              type="button"
              className="danger-button"
              disabled={selected.size === 0}
              onClick={() => {
                const chosen = unfinished.filter((x) => selected.has(x.id));
                mode(false);
                p.onTerminateBatch(chosen);
              }}
            >
              {t(locale, "uploads_terminate_confirm")}
            </button>
          </div>
        )}
      </div>
      <aside className="detail-panel">
        <div className="detail-header">
          <span>{t(locale, "uploads_total")}</span>
          <strong>{tasks.length}</strong>
        </div>
      </aside>
    </section>
  );
}
