// The mining page's network check: on request it runs the native diagnostics for the
// configured gateway, chain RPC and miner, and shows the path, each probe, the miner's
// figures and the bottlenecks with advice. A change of what is probed resets the panel, and
// an answer to a run that is no longer the latest is dropped.

import "./mining.css";
import { ArrowDownToLine, ArrowLeftRight, Globe, House, Link, List, Pickaxe, type LucideIcon } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import type { RunNetworkDiagnostics } from "../../../app/services/miningServices";
import { formatSize } from "../../../format/sizes";
import { toNetworkDiagnostics, type NetworkDiagnostics } from "../../../mining/diagnostics";
import { NetworkMetric, ProbeCard, latencyLabel, pathStates, shownState } from "./networkPieces";
import { NetworkStateCanvas, type PanelPhase } from "./NetworkStateCanvas";
import { adviceKeys, conditionKeys, latencyOf, summarizeMiningNetwork, type MinerStats } from "../../../mining/networkSummary";
import { observedRewardPerDay, type RewardDay } from "../../../mining/rewards";
import type { DiskSpace, MiningStatus } from "../../../mining/status";
import { miningText, miningTextf, type Locale } from "../../../mining/texts";
import { localeTimeText } from "../../../format/localeTexts";

export interface MiningNetworkPanelProps {
  locale: Locale;
  gatewayUrl: string;
  chainRpcUrl: string;
  listenAddr: string;
  endpoint: string;
  throughputManifestUrl: string;
  runtime: MiningStatus;
  minerStats: MinerStats | null;
  diskInfo: DiskSpace | null;
  minDiskBytes: number;
  rewardDays: readonly RewardDay[] | null;
  // The native network check; null outside the desktop, where the check cannot run.
  runDiagnostics: RunNetworkDiagnostics | null;
  // The clock for today's rewards; the page's own by default.
  now?: () => number;
}

const SHOWN_BOTTLENECKS = 3;
const REACH_KEYS: Record<string, string> = {
  direct: "min_reach_direct",
  relay: "min_reach_relay",
  endpoint: "min_reach_endpoint",
  none: "min_reach_none",
};

function errorReason(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

const countText = (n: number | null | undefined) => (typeof n === "number" && Number.isFinite(n) ? String(n) : "—");

export function MiningNetworkPanel(props: MiningNetworkPanelProps) {
  const { locale } = props;
  const text = (key: string) => miningText(locale, key);
  const textf = (key: string, values: Record<string, unknown>) => miningTextf(locale, key, values);
  const [phase, setPhase] = useState<PanelPhase>("idle");
  const [report, setReport] = useState<NetworkDiagnostics | null>(null);
  const [failure, setFailure] = useState("");
  const runSeq = useRef(0);

  const runDiagnostics = props.runDiagnostics;
  const canRun = runDiagnostics !== null;
  const { gatewayUrl, chainRpcUrl, listenAddr, endpoint, throughputManifestUrl } = props;

  useEffect(() => {
    runSeq.current += 1;
    setPhase("idle");
    setReport(null);
    setFailure("");
  }, [gatewayUrl, chainRpcUrl, listenAddr, endpoint, throughputManifestUrl]);

  useEffect(
    () => () => {
      runSeq.current += 1;
    },
    [],
  );

  const run = async () => {
    if (runDiagnostics === null) return;
    const seq = ++runSeq.current;
    setPhase("running");
    setFailure("");
    try {
      const answer = await runDiagnostics({
        gatewayUrl,
        chainRpcUrl,
        minerAddr: listenAddr,
        minerEndpoint: endpoint,
        throughputManifestUrl,
      });
      if (seq !== runSeq.current) return;
      const parsed = toNetworkDiagnostics(answer);
      if (parsed === null) throw new Error("unexpected network diagnostics answer");
      setReport(parsed);
      setPhase("done");
    } catch (error) {
      if (seq !== runSeq.current) return;
      setFailure(errorReason(error));
      setPhase("error");
    }
  };

  const now = props.now ?? Date.now;
  const observed = props.rewardDays === null || props.rewardDays === undefined ? null : observedRewardPerDay(props.rewardDays, now());
  const summary = useMemo(
    () =>
      summarizeMiningNetwork({
        diagnostics: report,
        runtime: props.runtime,
        minerStats: props.minerStats,
        diskInfo: props.diskInfo,
        minDiskBytes: props.minDiskBytes,
        observedRewardOstPerDay: observed,
      }),
    [report, props.runtime, props.minerStats, props.diskInfo, props.minDiskBytes, observed],
  );

  const label = phase === "running" ? text("min_net_running") : report !== null ? text("min_net_retest") : text("min_net_run");
  return (
    <section className="surface mining-network-panel" aria-labelledby="mining-network-title" data-phase={phase}>
      <div className="card-head">
        <div>
          <h2 className="card-title" id="mining-network-title">
            {text("min_net_title")}
          </h2>
          <p className="card-sub">{text("min_net_idle")}</p>
        </div>
        <div className="card-tools">
          <button type="button" className="secondary-button" disabled={!canRun || phase === "running"} onClick={run}>
            {label}
          </button>
        </div>
      </div>
      {!canRun && <p className="field-hint">{text("min_net_unavailable")}</p>}
      <NetworkStateCanvas phase={phase} report={report} condition={summary.condition} locale={locale} />
      {phase === "error" && (
        <p className="hint-box network-error" role="alert">
          {textf("min_net_error", { reason: failure })}
        </p>
      )}
      {report !== null && <NetworkResult locale={locale} report={report} summary={summary} />}
    </section>
  );
}

function NetworkResult({ locale, report, summary }: { locale: Locale; report: NetworkDiagnostics; summary: ReturnType<typeof summarizeMiningNetwork> }) {
  const text = (key: string) => miningText(locale, key);
  const textf = (key: string, values: Record<string, unknown>) => miningTextf(locale, key, values);
  const localeTag = locale === "zh" ? "zh-CN" : "en-US";
  const checked = localeTimeText(report.checkedAt, localeTag);
  const defaultIf = report.interfaces.find((i) => i.name === report.defaultInterface) ?? null;
  const node = report.miner.status;
  const metrics = report.miner.metrics;
  const rate = report.throughput.state === "ok" ? report.throughput.bytesPerSecond : null;
  const reach = (node?.reachability ?? "").toLowerCase();
  const shown = summary.bottlenecks.slice(0, SHOWN_BOTTLENECKS);
  const more = summary.bottlenecks.length - shown.length;
  const path = pathStates(report);
  const pathState = path.local === "ok" ? path.dns : "unknown";

  return (
    <div className="network-result">
      <div className={`network-condition condition-${summary.condition}`} data-condition={summary.condition} role="status">
        <strong>{text(conditionKeys[summary.condition])}</strong>
        <span className="network-checked">{textf("min_net_checked", { time: checked })}</span>
      </div>
      <div className="probe-grid">
        <ProbeCard locale={locale} id="path" icon={House} title={text("min_net_path")} state={pathState} showLatency={false}>
          {defaultIf !== null && (
            <div className="probe-line">
              {defaultIf.name} {[...defaultIf.ipv4, ...defaultIf.ipv6].join(", ")}
            </div>
          )}
          {report.dns.map((probe) => (
            <div className="probe-line" key={probe.host} data-dns={probe.state}>
              {textf("min_net_dns", { host: probe.host, latency: latencyLabel(probe.latencyMs) })}
            </div>
          ))}
        </ProbeCard>
        <EndpointCard locale={locale} id="gateway" icon={ArrowLeftRight} title={text("min_net_gateway")} probe={report.gateway} />
        <EndpointCard locale={locale} id="chain" icon={Link} title={text("min_net_chain_rpc")} probe={report.chainRpc} />
        <ProbeCard locale={locale} id="miner" icon={Pickaxe} title={text("min_net_miner")} state={shownState(report.miner.state)} latencyMs={latencyOf(report.miner)}>
          {node !== null && (
            <>
              <div className="probe-line">
                {text("min_reachability")}: {REACH_KEYS[reach] !== undefined ? text(REACH_KEYS[reach] as string) : (node.reachability ?? "—")}
                {node.serving !== null && ` · ${text(node.serving ? "min_net_serving_yes" : "min_net_serving_no")}`}
              </div>
              {node.peerId !== null && <div className="probe-line mono">{textf("min_net_peer", { id: node.peerId })}</div>}
              {node.diskFreeBytes !== null && <div className="probe-line">{textf("min_net_disk", { size: formatSize(node.diskFreeBytes) })}</div>}
            </>
          )}
        </ProbeCard>
        <EndpointCard locale={locale} id="endpoint" icon={Globe} title={text("min_net_endpoint")} probe={report.minerEndpoint} />
        <ProbeCard locale={locale} id="metrics" icon={List} title={text("min_net_metrics")} state={shownState(report.miner.state)} showLatency={false}>
          {metrics !== null && (
            <>
              <div className="probe-line">{textf("min_net_uploads", { ok: countText(metrics.uploadsOk), error: countText(metrics.uploadsError) })}</div>
              <div className="probe-line">{textf("min_net_shards", { n: countText(metrics.shardsServed) })}</div>
              <div className="probe-line">{textf("min_net_proof_failures", { n: countText(metrics.proofFailures) })}</div>
            </>
          )}
        </ProbeCard>
        <ProbeCard locale={locale} id="throughput" icon={ArrowDownToLine} title={text("min_net_throughput")} state={shownState(report.throughput.state)} latencyMs={latencyOf(report.throughput)}>
          {rate !== null && <div className="probe-line strong">{`${((rate * 8) / 1_000_000).toFixed(1)} Mbps`}</div>}
          {summary.download8MiBSeconds !== null && <div className="probe-line">{textf("min_net_download_8m", { seconds: summary.download8MiBSeconds.toFixed(1) })}</div>}
          <div className="probe-line muted">{text("min_net_upload_untested")}</div>
        </ProbeCard>
      </div>
      <section className="network-efficiency" aria-label={text("min_net_efficiency")}>
        <h3 className="section-title">{text("min_net_efficiency")}</h3>
        <div className="network-metrics">
          <NetworkMetric label={text("min_net_routable")} value={summary.routableBytes === null ? "—" : formatSize(summary.routableBytes)} />
          <NetworkMetric label={text("min_net_proof_rate")} value={summary.proofSuccessRate === null ? "—" : `${summary.proofSuccessRate.toFixed(1)}%`} />
          <NetworkMetric label={text("min_net_reward_observed")} value={summary.observedRewardOstPerDay === null ? "—" : `${summary.observedRewardOstPerDay.toFixed(4)} ZELK`} />
        </div>
      </section>
      <ul className="network-notes">
        {summary.proxyPath && <li>{text("min_net_proxy")}</li>}
        {report.warnings.includes("no_ipv6") && <li>{text("min_net_no_ipv6")}</li>}
        {report.minerEndpoint.state === "ok" && <li>{text("min_net_endpoint_local")}</li>}
      </ul>
      {shown.length > 0 && (
        <ol className="network-bottlenecks">
          {shown.map((b) => (
            <li key={b.code} data-code={b.code} className={`bottleneck-${b.severity}`}>
              {text(adviceKeys[b.code] ?? b.code)}
            </li>
          ))}
        </ol>
      )}
      {more > 0 && <p className="network-more">{textf("min_net_more", { n: more })}</p>}
    </div>
  );
}

function EndpointCard(props: { locale: Locale; id: string; icon: LucideIcon; title: string; probe: NetworkDiagnostics["gateway"] }) {
  const { probe } = props;
  return (
    <ProbeCard locale={props.locale} id={props.id} icon={props.icon} title={props.title} state={shownState(probe.state)} latencyMs={latencyOf(probe)}>
      {probe.target !== "" && <div className="probe-line mono">{probe.target}</div>}
      {(probe.statusCode !== null || probe.error !== null) && (
        <div className="probe-line muted">{[probe.statusCode !== null ? `HTTP ${probe.statusCode}` : "", probe.error ?? ""].filter(Boolean).join(" · ")}</div>
      )}
    </ProbeCard>
  );
}
