// The network page's view: the map panel with the total capacity, six figures, the miner list
// and the per-country breakdown. Props in, events out.
import { Coins, Globe2, HardDrive, Percent, RefreshCw, Server, ShieldCheck, AlertTriangle } from "lucide-react";
import { useEffect, useMemo, useRef, type CSSProperties, type ReactNode } from "react";
import { formatWeiOst } from "../../../format/amounts";
import { clockLabel, formatBytes, formatBytesParts, formatPercent } from "../../../format/networkFigures";
import type { Locale } from "../../../texts/translate";
import { EmptyState } from "../../../ui/EmptyState";
import { Metric } from "../../../ui/Metric";
import { Switch } from "../../../ui/Switch";
import { useAnimatedNumber } from "../../../ui/useAnimatedNumber";
import { type CountryGroup, LOCAL_GROUP, type LocationCluster, type NetworkMiner, type NetworkSummary, UNKNOWN_GROUP, clusterIdOf } from "../../../network/networkMiners";
import { countryName, gatewayHost, groupBar, mapPoints, minerPlace, minerProofRate, minerState, minerStatus, shortAddress, sortedMiners, stakeTokens } from "../networkModel";
import { nwText, nwTextf } from "../networkTexts";
import { NetworkMapCanvas } from "./NetworkMapCanvas";
import "./network.css";
import { localeNumberText } from "../../../format/localeTexts";

export interface NetworkViewProps {
  locale: Locale;
  miners: readonly NetworkMiner[];
  summary: NetworkSummary;
  clusters: readonly LocationCluster[];
  groups: readonly CountryGroup[];
  loading: boolean;
  locating: boolean;
  error: string;
  refreshedAt: number | null;
  gatewayUrl: string;
  geoEnabled: boolean;
  geoServices: string[];
  selectedCluster: string | null;
  selectedMiner: string | null;
  reducedMotion: boolean;
  onReload: () => void;
  onGeoEnabled: (enabled: boolean) => void;
  onSelectCluster: (id: string | null) => void;
  onSelectMiner: (miner: NetworkMiner) => void;
}

function Kpi({ index, icon, label, value, unit, children }: { index: number; icon: typeof Server; label: string; value: string; unit?: string; children: ReactNode }) {
  return (
    <Metric className="network-kpi" style={{ "--nw-i": index } as CSSProperties} icon={icon} label={label} value={value} {...(unit ? { unit } : {})}>
      {children}
    </Metric>
  );
}

function Figures({ locale, summary }: { locale: Locale; summary: NetworkSummary }) {
  const tx = (key: string) => nwText(locale, key);
  const txf = (key: string, values: Record<string, unknown>) => nwTextf(locale, key, values);
  const tag = locale === "zh" ? "zh-CN" : "en-US";
  const miners = useAnimatedNumber(summary.active);
  const used = useAnimatedNumber(summary.usedBytes);
  const stake = useAnimatedNumber(stakeTokens(summary.stakeWei));
  const countries = useAnimatedNumber(summary.countries);
  const proof = useAnimatedNumber(summary.proofRate < 0 ? 0 : summary.proofRate);
  const utilization = summary.capacityBytes > 0 ? summary.usedBytes / summary.capacityBytes : 0;
  const shownUtil = useAnimatedNumber(utilization);
  const usedParts = formatBytesParts(used);
  return (
    <div className="network-kpi-row">
      <Kpi index={0} icon={Server} label={tx("nw_kpi_miners")} value={String(Math.round(miners))}>
        {summary.exiting > 0 ? txf("nw_kpi_miners_sub", { total: summary.total, exiting: summary.exiting }) : txf("nw_kpi_miners_sub_plain", { total: summary.total })}
      </Kpi>
      <Kpi index={1} icon={HardDrive} label={tx("nw_kpi_used")} value={usedParts.value} unit={usedParts.unit}>
        {txf("nw_kpi_used_sub", { stored: formatBytes(summary.storedBytes) })}
      </Kpi>
      <Kpi index={2} icon={Coins} label={tx("nw_kpi_stake")} value={localeNumberText(Math.round(stake), tag)} unit="ZELK">
        {tx("nw_kpi_stake_sub")}
      </Kpi>
      <Kpi index={3} icon={Globe2} label={tx("nw_kpi_coverage")} value={String(Math.round(countries))} unit={tx("nw_unit_countries")}>
        {txf("nw_kpi_coverage_sub", { cities: summary.cities })}
      </Kpi>
      <Kpi index={4} icon={ShieldCheck} label={tx("nw_kpi_proof")} value={summary.proofRate < 0 ? "—" : formatPercent(proof)}>
        {summary.proofRate < 0 ? tx("nw_kpi_proof_none") : txf("nw_kpi_proof_sub", { success: summary.proofSuccess, failure: summary.proofFailure })}
      </Kpi>
      <Kpi index={5} icon={Percent} label={tx("nw_kpi_utilization")} value={summary.capacityBytes > 0 ? formatPercent(shownUtil) : "—"}>
        <div className="network-meter" role="meter" aria-label={tx("nw_kpi_utilization")} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(utilization * 100)}>
          <span style={{ width: `${Math.min(100, Math.max(0, utilization * 100))}%` }} />
        </div>
      </Kpi>
    </div>
  );
}

function MinerRow({ locale, miner, selected, open, onSelect }: { locale: Locale; miner: NetworkMiner; selected: boolean; open: boolean; onSelect: () => void }) {
  const tx = (key: string) => nwText(locale, key);
  const rate = minerProofRate(miner);
  const cluster = clusterIdOf(miner);
  const classes = ["network-miner-row", selected ? "is-selected" : "", miner.active ? "" : "is-idle"].filter(Boolean).join(" ");
  return (
    <li>
      <button type="button" className={classes} data-cluster={cluster ?? ""} aria-expanded={open} onClick={onSelect}>
        <span className="network-miner-state" data-state={minerState(miner)} aria-hidden />
        <span className="network-miner-id">
          <strong className="mono">{shortAddress(miner.address)}</strong>
          {miner.local && <span className="network-local-badge">{tx("nw_local_badge")}</span>}
          <span className="mono muted small">{miner.host || tx("nw_no_endpoint")}</span>
        </span>
        <span className="network-miner-place">
          <span>{minerPlace(locale, miner)}</span>
          <span className="muted small">
            {minerStatus(locale, miner)}
            {rate !== null && ` · ${nwTextf(locale, "nw_proof_short", { rate: formatPercent(rate) })}`}
          </span>
        </span>
        <span className="network-miner-figures">
          <span>
            <small>{tx("nw_col_capacity")}</small>
            {formatBytes(miner.capacityBytes)}
          </span>
          <span>
            <small>{tx("nw_col_used")}</small>
            {formatBytes(miner.usedBytes)}
          </span>
          <span>
            <small>{tx("nw_col_stake")}</small>
            {`${formatWeiOst(miner.stakeWei)} ZELK`}
          </span>
        </span>
      </button>
      {open && (
        <dl className="network-miner-detail">
          <div>
            <dt>{tx("nw_detail_address")}</dt>
            <dd className="mono">{miner.address || "—"}</dd>
          </div>
          <div>
            <dt>{tx("nw_detail_endpoint")}</dt>
            <dd className="mono">{typeof miner.row.endpoint === "string" && miner.row.endpoint ? miner.row.endpoint : tx("nw_no_endpoint")}</dd>
          </div>
          <div>
            <dt>{tx("nw_detail_proofs")}</dt>
            <dd>{nwTextf(locale, "nw_kpi_proof_sub", { success: miner.proofSuccess, failure: miner.proofFailure })}</dd>
          </div>
        </dl>
      )}
    </li>
  );
}

function CountryRow({ locale, group, largest }: { locale: Locale; group: CountryGroup; largest: number }) {
  const code = group.key === LOCAL_GROUP ? "LOC" : group.key === UNKNOWN_GROUP ? "?" : group.key;
  const name = group.key === LOCAL_GROUP ? nwText(locale, "nw_country_local") : group.key === UNKNOWN_GROUP ? nwText(locale, "nw_country_unknown") : countryName(locale, group.key);
  return (
    <li className="network-country-row">
      <span className="network-country-code">{code}</span>
      <div className="network-country-main">
        <div className="network-country-head">
          <strong>{name}</strong>
          <span className="muted small">{nwTextf(locale, "nw_country_stat", { miners: group.miners, size: formatBytes(group.capacityBytes) })}</span>
        </div>
        <div className="network-country-track">
          <span className="network-country-bar" style={{ width: `${groupBar(group.capacityBytes, largest)}%` }} />
        </div>
      </div>
    </li>
  );
}

export function NetworkView(props: NetworkViewProps) {
  const { locale, miners, summary, clusters, groups, loading, locating, error, geoEnabled } = props;
  const tx = (key: string) => nwText(locale, key);
  const txf = (key: string, values: Record<string, unknown>) => nwTextf(locale, key, values);
  const points = useMemo(() => (geoEnabled ? mapPoints(clusters, props.selectedCluster, locale) : []), [geoEnabled, clusters, props.selectedCluster, locale]);
  const list = useMemo(() => sortedMiners(miners), [miners]);
  const capacity = useAnimatedNumber(summary.capacityBytes);
  const hero = formatBytesParts(capacity);
  const largestGroup = groups.reduce((m, g) => Math.max(m, g.capacityBytes), 0);
  const listRef = useRef<HTMLUListElement | null>(null);

  // The list follows a selection made on the map.
  useEffect(() => {
    if (!props.selectedCluster) return;
    const rows = [...(listRef.current?.querySelectorAll<HTMLElement>("[data-cluster]") ?? [])];
    const row = rows.find((r) => r.getAttribute("data-cluster") === props.selectedCluster);
    row?.scrollIntoView?.({ block: "nearest", behavior: props.reducedMotion ? "auto" : "smooth" });
  }, [props.selectedCluster, props.reducedMotion]);

  return (
    <div className="page-grid network-page">
      {error && (
        <div className="notice network-notice" role="alert">
          <AlertTriangle size={16} aria-hidden />
          <span>{tx(error)}</span>
          <button type="button" className="secondary-button" onClick={props.onReload}>
            {tx("nw_retry")}
          </button>
        </div>
      )}
      <section className="surface network-hero" aria-label={tx("nw_map_aria")}>
        <div className="network-hero-glow" aria-hidden />
        <div className="network-hero-head">
          <div>
            <div className="network-hero-figure">
              <span className="network-hero-value">{hero.value}</span>
              <span className="kpi-unit">{hero.unit}</span>
            </div>
            <div className="network-hero-label">{tx("nw_hero_capacity")}</div>
          </div>
          <div className="network-geo-switch">
            <label>
              <Switch checked={geoEnabled} label={tx("nw_geo_switch")} onChange={props.onGeoEnabled} />
              <span>{tx("nw_geo_switch")}</span>
            </label>
            <p className="muted small">{txf("nw_geo_switch_note", { services: props.geoServices.join(", ") })}</p>
          </div>
          <button type="button" className="icon-button network-hero-refresh" title={tx("nw_refresh")} aria-label={tx("nw_refresh")} disabled={loading} onClick={props.onReload}>
            <RefreshCw size={16} className={loading ? "spin" : ""} aria-hidden />
          </button>
        </div>
        <div className="network-hero-stage">
          <NetworkMapCanvas points={points} localLabel={tx("nw_local_badge")} ariaLabel={tx("nw_map_aria")} onSelect={(id) => props.onSelectCluster(id)} />
          {points.length === 0 && (
            <div className="network-hero-overlay">
              <div className="network-hero-overlay-card">
                {!geoEnabled ? (
                  <>
                    <strong>{tx("nw_geo_off_title")}</strong>
                    <span>{tx("nw_geo_off_body")}</span>
                  </>
                ) : loading || locating ? (
                  <strong>{tx("nw_locating")}</strong>
                ) : (
                  <>
                    <strong>{tx("nw_no_mappable")}</strong>
                    <span>{tx("nw_no_mappable_body")}</span>
                  </>
                )}
              </div>
            </div>
          )}
        </div>
        <div className="network-hero-foot">
          <div className="network-legend">
            <span className="is-local">{tx("nw_legend_local")}</span>
            <span className="is-miner">{tx("nw_legend_miner")}</span>
            {geoEnabled && summary.unknown > 0 && <span className="network-hero-note">{txf("nw_legend_unknown", { count: summary.unknown })}</span>}
          </div>
          <span className="network-hero-note">{txf("nw_refreshed_at", { time: clockLabel(locale, props.refreshedAt) })}</span>
          <span className="network-hero-node" title={props.gatewayUrl}>
            {txf("nw_chain_node", { host: gatewayHost(props.gatewayUrl) })}
          </span>
        </div>
      </section>
      <Figures locale={locale} summary={summary} />
      <div className="split network-lower">
        <section className="surface network-miners">
          <div className="card-head">
            <h2 className="card-title">{tx("nw_list_title")}</h2>
            <span className="card-sub">{txf("nw_list_count", { count: summary.total })}</span>
          </div>
          {list.length === 0 ? (
            loading ? (
              <EmptyState title={tx("nw_loading")} body="" icon={Server} />
            ) : (
              <EmptyState title={tx("nw_empty_title")} body={tx("nw_empty_body")} icon={Server} />
            )
          ) : (
            <ul className="network-miner-list" ref={listRef}>
              {list.map((m, i) => (
                <MinerRow
                  key={`${m.address}:${i}`}
                  locale={locale}
                  miner={m}
                  selected={props.selectedCluster !== null && clusterIdOf(m) === props.selectedCluster}
                  open={props.selectedMiner === m.address}
                  onSelect={() => props.onSelectMiner(m)}
                />
              ))}
            </ul>
          )}
        </section>
        <section className="surface network-countries">
          <div className="card-head">
            <h2 className="card-title">{tx("nw_countries_title")}</h2>
            {geoEnabled && groups.length > 0 && <span className="card-sub">{txf("nw_countries_sub", { count: groups.length })}</span>}
          </div>
          {!geoEnabled ? (
            <p className="empty-state network-countries-off">{tx("nw_countries_off")}</p>
          ) : groups.length === 0 ? (
            <p className="empty-state">{tx("nw_countries_empty")}</p>
          ) : (
            <ul className="network-country-list">
              {groups.map((g) => (
                <CountryRow key={g.key} locale={locale} group={g} largest={largestGroup} />
              ))}
            </ul>
          )}
          <p className="network-source-note muted small">{tx("nw_source_note")}</p>
        </section>
      </div>
    </div>
  );
}
