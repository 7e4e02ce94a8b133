// The replica health of the chosen file in its detail panel: the gateway's health reading, why
// the chain stopped distributing it (when it did), the repair tasks the chain holds for it, and
// the availability sample the person can ask for. It only shows and asks.
import { Activity, Loader2 } from "lucide-react";
import { distributionLabel } from "../../../downloads/downloadList";
import { formatWeiOst } from "../../../format/amounts";
import { ownEntry } from "../../../lib/ownEntry";
import { t, tf, type Locale } from "../../../texts/translate";
import { textTable } from "../../../texts/translations";
import type { DasSummary, FileHealth, RepairTask } from "../../../app/store/types";
import { DetailItem } from "./DetailItem";

export interface HealthBlockProps {
  locale: Locale;
  health: FileHealth | null;
  repairTasks: readonly RepairTask[];
  das: DasSummary | null;
  dasBusy: boolean;
  hasOrder: boolean;
  onRunDAS: () => void;
}

// A text of the table where it has one for `key`, else the word as the chain or the sample gave it.
const textOr = (locale: Locale, key: string, word: string) => ownEntry(textTable(locale), key) ?? word;

// The chain's status of the file's storage order, in the interface's language where it is one
// the chain writes.
export function healthStatusText(locale: Locale, status: string): string {
  return status === "" ? "—" : textOr(locale, `data_health_status_${status.toLowerCase()}`, status);
}

export function dasLine(locale: Locale, das: DasSummary): string {
  const parts = [tf(locale, "data_das_ratio", { ratio: Math.round(das.availability_ratio * 100), available: das.available, sampled: das.sampled })];
  const sources = Object.entries(das.available_by_source);
  if (sources.length > 0) parts.push(tf(locale, "data_das_by_source", { list: sources.map(([name, n]) => `${textOr(locale, `data_das_source_${name}`, name)}×${n}`).join(", ") }));
  if (das.unavailable.length > 0) parts.push(tf(locale, "data_das_unavailable", { n: das.unavailable.length }));
  return parts.join(" · ");
}

export function HealthBlock(p: HealthBlockProps) {
  const { locale, health } = p;
  if (!health && p.repairTasks.length === 0) return null;
  return (
    <section className="surface upload-options health-block" aria-label={t(locale, "data_health_title")}>
      <h3>{t(locale, "data_health_title")}</h3>
      {health && (
        <div className="detail-grid">
          <DetailItem label={t(locale, "data_health_status")} value={healthStatusText(locale, health.status)} />
          {health.access_reason !== "" && <DetailItem label={t(locale, "data_distribution")} value={distributionLabel(locale, { access_reason: health.access_reason })} />}
          <DetailItem label={t(locale, "data_available_shards")} value={`${health.available_shards}/${health.total_shards}`} />
          <DetailItem label={t(locale, "data_missing_shards")} value={String(health.missing_shards)} />
          <DetailItem label={t(locale, "data_min_required")} value={String(health.min_required_shards)} />
        </div>
      )}
      <p className="field-hint">{tf(locale, "data_repair_tasks", { n: p.repairTasks.length })}</p>
      {p.repairTasks.length > 0 && (
        <ul className="repair-task-list">
          {p.repairTasks.map((task, i) => (
            <li key={task.task_id || i} className="mono">
              {`seg ${task.segment_id} / shard ${task.shard_index} · ${task.status} · ${task.reason} · ${formatWeiOst(task.reward)} ZELK`}
            </li>
          ))}
        </ul>
      )}
      <div className="inline-form">
        <button type="button" className="secondary-button" disabled={p.dasBusy || !p.hasOrder} onClick={p.onRunDAS}>
          {p.dasBusy ? <Loader2 size={15} className="spin" aria-hidden /> : <Activity size={15} aria-hidden />}
          {t(locale, "data_das")}
        </button>
        {p.das && (
          <span className="field-hint" role="status">
            {dasLine(locale, p.das)}
          </span>
        )}
      </div>
    </section>
  );
}
