// The download the bar shows, read from the native progress record (or a shard download's
// record shaped like it) and written out as the bar's line.
import { downloadTransportLabel } from "../../../chain/connectionInfo";
import { DISK_FULL_KEY, isDiskFull } from "../../../downloads/diskFull";
import { formatDownloadBytes, formatDownloadEta } from "../../../downloads/downloadList";
import { phrase, type Phrase } from "../../../texts/phrase";
import { t, type Locale } from "../../../texts/translate";
import type { DownloadSnapshot } from "../../store/types";

// The native downloads' progress records carry the refusal's English text only, which starts so.
const NATIVE_DISK_FULL = "No space left on device";

// A download record's full-disk failure in the interface's words, or null for any other: with
// the sizes where the record names them (a page-run download's `said`), else without them. The
// English text, which also names the folder, is never what the page shows.
export function diskFullPhraseOf(record: { said?: unknown; error?: unknown }): Phrase | null {
  if (isDiskFull(record)) {
    const values = (record.said as { values?: unknown }).values;
    const v = values !== null && typeof values === "object" ? (values as Record<string, unknown>) : {};
    const size = (x: unknown) => (typeof x === "string" || typeof x === "number" ? x : "?");
    return phrase(DISK_FULL_KEY, { needed: size(v.needed), free: size(v.free) });
  }
  return typeof record.error === "string" && record.error.startsWith(NATIVE_DISK_FULL) ? phrase("data_download_disk_full_plain") : null;
}

const STATUSES = ["running", "paused", "completed", "cancelled", "error"];

const record = (v: unknown): Record<string, unknown> => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);
const maybe = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : null);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

// The snapshot of a progress record, or null for one that names no download. A status the bar
// does not know reads as an error, so a strange record is shown rather than hidden.
export function toDownloadSnapshot(payload: unknown): DownloadSnapshot | null {
  const r = record(payload);
  const intentId = text(r.intentId).trim();
  if (intentId === "") return null;
  const totalBytes = count(r.totalBytes) || count(r.fileSize);
  const bytesDone = Math.min(count(r.bytesDone), totalBytes || Infinity);
  const given = typeof r.percent === "number" && Number.isFinite(r.percent) ? r.percent : totalBytes > 0 ? (bytesDone * 100) / totalBytes : 0;
  const status = STATUSES.includes(text(r.status)) ? text(r.status) : "error";
  const source = text(r.source);
  const sources = texts(r.sources);
  const said = status === "error" ? diskFullPhraseOf(r) : null;
  return {
    intentId,
    fileName: text(r.fileName) || intentId,
    bytesDone,
    totalBytes,
    percent: Math.max(0, Math.min(100, Math.floor(given))),
    bytesPerSecond: maybe(r.bytesPerSecond),
    etaSeconds: maybe(r.etaSeconds),
    status,
    error: text(r.error),
    source,
    sources: sources.length > 0 ? sources : source ? [source] : [],
    endpoints: texts(r.endpoints),
    startedAt: count(r.startedAt),
    visibility: text(r.visibility),
    path: text(r.path),
    ...(said ? { said } : {}),
  };
}

// "3.0 MiB / 12.0 MiB · 25%", then the rate and the time left when known (only while it runs: a
// paused or failed download moves nothing), and the transport.
export function downloadBarLine(d: DownloadSnapshot, locale: Locale): string {
  const parts = [`${formatDownloadBytes(d.bytesDone)} / ${formatDownloadBytes(d.totalBytes)}`, `${d.percent}%`];
  const moving = d.status === "running";
  if (moving && d.bytesPerSecond !== null) parts.push(`${formatDownloadBytes(d.bytesPerSecond)}/s`);
  const eta = moving && d.etaSeconds !== null ? formatDownloadEta(d.etaSeconds) : "";
  if (eta !== "") parts.push(`${t(locale, "data_download_eta")} ${eta}`);
  const transport = downloadTransportLabel(d);
  if (transport) parts.push(t(locale, transport));
  return parts.join(" · ");
}

// The track's fill: the percent, but never less than 2 so that a start is visible.
export function trackPercent(d: Pick<DownloadSnapshot, "percent">): number {
  return Math.max(2, Math.min(100, d.percent));
}
