// What the connection dialog says about a transfer: the facts of an upload task, the bar's
// download or a resumable download, summarised by the gateway client's connection rules, and
// the dialog's rows in words.
import { buildConnectionInfo, mergeTransports, transportsFromDownloadSources, type ConnectionInfo } from "../../../chain/connectionInfo";
import { formatSize } from "../../../format/sizes";
import { t, tf, type Locale } from "../../../texts/translate";
import type { OpRow } from "../../../ui/opFlow";
import type { ConnectionTarget } from "../../store/types";
import { localeDateTimeText } from "../../../format/localeTexts";

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

// The gateway the dialog names: a resumable ranged download's own, else the download base URL.
export function connectionGatewayUrl(target: ConnectionTarget, downloadBaseUrl: string): string {
  if (target.kind === "resumable" && target.entry.kind !== "shards" && text(target.entry.gatewayUrl) !== "") return text(target.entry.gatewayUrl);
  return downloadBaseUrl;
}

export function connectionModelOf(target: ConnectionTarget, gatewayUrl: string): ConnectionInfo {
  if (target.kind === "upload") {
    const task = target.task;
    const created = count(task.createdAt);
    return buildConnectionInfo({
      direction: "upload",
      transports: mergeTransports(list(task.transports)),
      endpoints: list(task.endpoints),
      gatewayUrl,
      private: text(task.privacy) === "private",
      startedAtMs: created > 0 ? created * 1000 : 0,
      bytesDone: count(task.bytesDone),
    });
  }
  if (target.kind === "download") {
    const d = target.snapshot;
    return buildConnectionInfo({
      direction: "download",
      transports: transportsFromDownloadSources(d.sources.length > 0 ? d.sources : [d.source]),
      endpoints: d.endpoints,
      gatewayUrl,
      private: d.visibility === "private",
      startedAtMs: d.startedAt,
      bytesDone: d.bytesDone,
    });
  }
  const e = target.entry;
  return buildConnectionInfo({
    direction: "download",
    transports: transportsFromDownloadSources([e.kind === "shards" ? "shards" : "gateway"]),
    endpoints: list(e.endpoints),
    gatewayUrl,
    private: text(e.visibility) === "private",
    startedAtMs: count(e.startedAt),
    bytesDone: count(e.bytesDone),
  });
}

// The latency row: measuring, the milliseconds of the probe, or "—".
export type LatencyState = { phase: "measuring" } | { phase: "done"; ms: number | undefined };

export function latencyText(state: LatencyState, locale: Locale): string {
  if (state.phase === "measuring") return t(locale, "conn_latency_measuring");
  return state.ms === undefined ? "—" : `${state.ms} ms · ${t(locale, "conn_latency_probe")}`;
}

function localTime(ms: number, locale: Locale): string {
  if (ms <= 0) return "—";
  return localeDateTimeText(ms, locale === "zh" ? "zh-CN" : "en-US");
}

export function connectionRows(info: ConnectionInfo, latency: LatencyState, locale: Locale): { head: OpRow[]; network: OpRow[] } {
  const [first, ...others] = info.minerEndpoints;
  const more = others.length > 0 ? ` ${tf(locale, "conn_endpoints_more", { n: others.length })}` : "";
  return {
    head: [
      { label: t(locale, "conn_info_type"), value: info.typeLabel ? t(locale, info.typeLabel) : "—" },
      { label: t(locale, "conn_info_probe_order"), value: t(locale, info.probeOrder) },
      { label: t(locale, "conn_info_security"), value: info.security.map((key) => t(locale, key)).join(" · ") },
    ],
    network: [
      {
        label: t(locale, "conn_info_miner_endpoint"),
        value:
          first === undefined ? (
            "—"
          ) : (
            <>
              <span className="mono">{first}</span>
              {more}
            </>
          ),
      },
      { label: t(locale, "conn_info_gateway"), value: info.gatewayHost === "" ? "—" : <span className="mono">{info.gatewayHost}</span> },
      { label: t(locale, "conn_info_protocol"), value: info.protocols.length > 0 ? info.protocols.join(" · ") : "—" },
      { label: t(locale, "conn_info_latency"), value: latencyText(latency, locale) },
      { label: t(locale, "conn_info_connected_at"), value: localTime(info.startedAtMs, locale) },
      { label: t(locale, "conn_info_traffic"), value: `${t(locale, info.trafficKey)} ${formatSize(info.bytesDone)}` },
    ],
  };
}
