// What the network page shows, derived from the miners and their places: the map's points, the
// miner list's order and lines, country names and the figures' values.
import { formatWeiOst } from "../../format/amounts";
import { formatBytes } from "../../format/networkFigures";
import type { Locale } from "../../texts/translate";
import { type LocationCluster, type NetworkMiner, clusterIdOf } from "../../network/networkMiners";
import type { MapPoint } from "./components/mapDrawing";
import { nwText, nwTextf } from "./networkTexts";

// Addresses longer than 16 characters as their first 8, "…" and their last 6.
export function shortAddress(address: string): string {
  if (!address) return "—";
  return address.length > 16 ? `${address.slice(0, 8)}…${address.slice(-6)}` : address;
}

const regionNames = new Map<Locale, Intl.DisplayNames | null>();

export function countryName(locale: Locale, code: string): string {
  if (!code) return nwText(locale, "nw_unknown_place");
  if (!regionNames.has(locale)) {
    try {
      regionNames.set(locale, new Intl.DisplayNames([locale === "zh" ? "zh-CN" : "en"], { type: "region" }));
    } catch {
      regionNames.set(locale, null);
    }
  }
  try {
    return regionNames.get(locale)?.of(code) || code;
  } catch {
    return code;
  }
}

export function mapPoints(clusters: readonly LocationCluster[], selected: string | null, locale: Locale): MapPoint[] {
  const largest = clusters.reduce((m, c) => Math.max(m, c.capacityBytes), 0);
  return clusters.map((c) => ({
    id: c.id,
    lat: c.lat,
    lon: c.lon,
    label: c.city || countryName(locale, c.country),
    meta: nwTextf(locale, "nw_cluster_meta", { miners: c.miners.length, size: formatBytes(c.capacityBytes) }),
    local: c.local,
    selected: c.id === selected,
    weight: largest > 0 && Number.isFinite(largest) ? Math.min(1, Math.max(0.2, 0.2 + 0.8 * Math.sqrt(c.capacityBytes / largest))) : 0.2,
  }));
}

export function sortedMiners(list: readonly NetworkMiner[]): NetworkMiner[] {
  return [...list].sort((a, b) => Number(b.active) - Number(a.active) || b.capacityBytes - a.capacityBytes || a.address.localeCompare(b.address));
}

export function minerPlace(locale: Locale, m: NetworkMiner): string {
  if (m.geo) return [m.geo.city, m.geo.country ? countryName(locale, m.geo.country) : ""].filter(Boolean).join(" · ");
  return nwText(locale, m.local ? "nw_local_badge" : "nw_unknown_place");
}

export function minerStatus(locale: Locale, m: NetworkMiner): string {
  if (m.active) return nwText(locale, "nw_status_active");
  if (m.exiting) return nwText(locale, "nw_status_exiting");
  return m.status || "—";
}

export const minerState = (m: NetworkMiner) => (m.active ? "active" : m.exiting ? "exiting" : "other");

export function minerProofRate(m: NetworkMiner): number | null {
  const total = m.proofSuccess + m.proofFailure;
  return total > 0 ? m.proofSuccess / total : null;
}

// The stake in whole tokens: the 4-decimal token text as a number.
export function stakeTokens(wei: bigint): number {
  const n = Number(formatWeiOst(wei));
  return Number.isFinite(n) ? n : 0;
}

export function groupBar(capacity: number, largest: number): number {
  return Math.max(4, Math.round(largest > 0 ? (capacity / largest) * 100 : 0));
}

// The gateway's host with its port, or the whole text when it is no URL.
export function gatewayHost(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

export { clusterIdOf };
