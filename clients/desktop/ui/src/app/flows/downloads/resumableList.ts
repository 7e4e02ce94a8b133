// The lines of the unfinished-downloads list on the data page.
import { aggregateTransportLabel, transportsFromDownloadSources } from "../../../chain/connectionInfo";
import { formatDownloadBytes } from "../../../downloads/downloadList";
import { t, type Locale } from "../../../texts/translate";

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);

// The transport label key of an entry's kind: the shard road's for "shards", the gateway's for
// the ranged kinds, the gateway relay when neither gives one.
export function resumableTransportLabel(kind: unknown): string {
  return aggregateTransportLabel(transportsFromDownloadSources([kind === "shards" ? "shards" : "gateway"])) ?? "transport_gateway_relay";
}

// "1.0 MiB / 4.0 MiB · 25% · Miner direct · private": done of size, percent, transport, and for a
// private shard download the private source.
export function resumableLine(locale: Locale, entry: Record<string, unknown>): string {
  const done = num(entry.bytesDone);
  const size = num(entry.fileSize);
  const percent = typeof entry.percent === "number" && Number.isFinite(entry.percent) ? Math.max(0, Math.min(100, Math.floor(entry.percent))) : size > 0 ? Math.floor((done * 100) / size) : 0;
  const parts = [`${formatDownloadBytes(done)} / ${formatDownloadBytes(size)}`, `${percent}%`, t(locale, resumableTransportLabel(entry.kind))];
  if (entry.kind === "shards" && entry.visibility === "private") parts.push(t(locale, "data_download_source_private"));
  return parts.join(" · ");
}
