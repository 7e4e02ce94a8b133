// The gateway's miner rows as the network page uses them: one record per miner with its place,
// the sums over the active miners, the per-country groups and the map's location clusters.
import { endpointHost, isLocalHost } from "./endpointHost";
import type { GeoLocation } from "./geoLocation";

// The figures of one miner, and their sums over the active miners.
export interface MinerFigures {
  capacityBytes: number;
  storedBytes: number;
  usedBytes: number;
  stakeWei: bigint;
  proofSuccess: number;
  proofFailure: number;
}

export interface NetworkMiner extends MinerFigures {
  row: Record<string, unknown>;
  address: string;
  host: string;
  local: boolean;
  status: string;
  active: boolean;
  exiting: boolean;
  geo: GeoLocation | null;
}

// A count or size of the row: a finite number (or numeric text), else 0; never negative, and at
// most 2^53 - 1, so that sums over any list of miners stay finite.
export function toNumber(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) && n > 0 ? Math.min(n, Number.MAX_SAFE_INTEGER) : 0;
}

// A wei amount from a text of digits only (or a safe whole number), else 0.
export function toWei(value: unknown): bigint {
  if (typeof value === "string" && /^\d{1,78}$/.test(value)) return BigInt(value);
  if (typeof value === "number" && Number.isSafeInteger(value) && value >= 0) return BigInt(value);
  return 0n;
}

const text = (value: unknown) => (typeof value === "string" ? value : typeof value === "number" ? String(value) : "");
const located = (geo: GeoLocation | null | undefined): geo is GeoLocation => !!geo && Number.isFinite(geo.lat) && Number.isFinite(geo.lon);

export function buildNetworkMiners(rows: readonly unknown[], byHost: ReadonlyMap<string, GeoLocation>, self: GeoLocation | null): NetworkMiner[] {
  return rows.map((raw) => {
    const row = typeof raw === "object" && raw !== null ? (raw as Record<string, unknown>) : {};
    const host = endpointHost(row.endpoint);
    const local = isLocalHost(host);
    const status = text(row.status);
    const geo = !host ? null : local ? self : (byHost.get(host) ?? null);
    return {
      row,
      address: text(row.miner_address),
      host,
      local,
      status,
      active: status === "active",
      exiting: status === "exiting",
      capacityBytes: toNumber(row.capacity_bytes),
      storedBytes: toNumber(row.stored_bytes),
      usedBytes: toNumber(row.used_bytes),
      stakeWei: toWei(row.stake_wei ?? row.stake),
      proofSuccess: toNumber(row.proof_success),
      proofFailure: toNumber(row.proof_failure),
      geo: located(geo) ? geo : null,
    };
  });
}

export interface NetworkSummary extends MinerFigures {
  total: number;
  active: number;
  exiting: number;
  proofRate: number;
  countries: number;
  cities: number;
  mappable: number;
  unknown: number;
  local: number;
}

export function summarizeMiners(list: readonly NetworkMiner[]): NetworkSummary {
  const active = list.filter((m) => m.active);
  const sum = (pick: (m: NetworkMiner) => number) => active.reduce((acc, m) => acc + pick(m), 0);
  const proofSuccess = sum((m) => m.proofSuccess);
  const proofFailure = sum((m) => m.proofFailure);
  const countries = new Set<string>();
  const cities = new Set<string>();
  for (const m of active) {
    if (!m.geo) continue;
    if (m.geo.country) countries.add(m.geo.country.toUpperCase());
    if (m.geo.city && m.geo.country) cities.add(`${m.geo.city}|${m.geo.country}`);
  }
  return {
    total: list.length,
    active: active.length,
    exiting: list.filter((m) => m.exiting).length,
    capacityBytes: sum((m) => m.capacityBytes),
    storedBytes: sum((m) => m.storedBytes),
    usedBytes: sum((m) => m.usedBytes),
    stakeWei: active.reduce((acc, m) => acc + m.stakeWei, 0n),
    proofSuccess,
    proofFailure,
    proofRate: proofSuccess + proofFailure > 0 ? proofSuccess / (proofSuccess + proofFailure) : -1,
    countries: countries.size,
    cities: cities.size,
    mappable: active.filter((m) => m.geo).length,
    unknown: active.filter((m) => !m.geo).length,
    local: active.filter((m) => m.local).length,
  };
}

export interface CountryGroup {
  key: string;
  miners: number;
  capacityBytes: number;
  storedBytes: number;
}

export const LOCAL_GROUP = "__local";
export const UNKNOWN_GROUP = "__unknown";

const byCapacityThenCount = (a: { capacityBytes: number; miners: number | unknown[] }, b: { capacityBytes: number; miners: number | unknown[] }) => {
  const count = (x: number | unknown[]) => (typeof x === "number" ? x : x.length);
  return b.capacityBytes - a.capacityBytes || count(b.miners) - count(a.miners);
};

export function groupByCountry(list: readonly NetworkMiner[]): CountryGroup[] {
  const groups = new Map<string, CountryGroup>();
  for (const m of list) {
    if (!m.active) continue;
    const key = m.geo?.country ? m.geo.country.toUpperCase() : m.local ? LOCAL_GROUP : UNKNOWN_GROUP;
    const g = groups.get(key) ?? { key, miners: 0, capacityBytes: 0, storedBytes: 0 };
    g.miners += 1;
    g.capacityBytes += m.capacityBytes;
    g.storedBytes += m.storedBytes;
    groups.set(key, g);
  }
  return [...groups.values()].sort(byCapacityThenCount);
}

export interface LocationCluster {
  id: string;
  lat: number;
  lon: number;
  city: string;
  country: string;
  miners: NetworkMiner[];
  capacityBytes: number;
  storedBytes: number;
  local: boolean;
}

export function clusterKey(geo: GeoLocation): string {
  return geo.city ? `${geo.city.toLowerCase()}|${geo.country.toLowerCase()}` : `${geo.lat.toFixed(1)},${geo.lon.toFixed(1)}`;
}

export function clusterMinerLocations(list: readonly NetworkMiner[]): LocationCluster[] {
  const clusters = new Map<string, LocationCluster>();
  for (const m of list) {
    if (!m.active || !m.geo) continue;
    const key = clusterKey(m.geo);
    const c = clusters.get(key) ?? { id: `loc:${key}`, lat: 0, lon: 0, city: m.geo.city, country: m.geo.country, miners: [], capacityBytes: 0, storedBytes: 0, local: false };
    c.miners.push(m);
    c.capacityBytes += m.capacityBytes;
    c.storedBytes += m.storedBytes;
    c.local ||= m.local;
    clusters.set(key, c);
  }
  for (const c of clusters.values()) {
    c.lat = c.miners.reduce((acc, m) => acc + m.geo!.lat, 0) / c.miners.length;
    c.lon = c.miners.reduce((acc, m) => acc + m.geo!.lon, 0) / c.miners.length;
  }
  return [...clusters.values()].sort(byCapacityThenCount);
}

// The cluster a miner belongs to on the map, when it has one.
export function clusterIdOf(m: NetworkMiner): string | null {
  return m.active && m.geo ? `loc:${clusterKey(m.geo)}` : null;
}
