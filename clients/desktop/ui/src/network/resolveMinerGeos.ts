// The places of a list of miners: each remote endpoint host once, and this machine's own place
// once when any miner runs on it, from the cache where it is fresh, else by up to
// GEO_MAX_CONCURRENCY look-ups at a time. A pass asks the services for at most MAX_LOOKUPS hosts
// (answers from the cache do not count), so every host is placed within a few passes however
// many there are. The cache is saved once at the end, entries not used this time included.
import { type FetchLike, pageFetch } from "../chain/http/exchange";
import { boundedMap } from "../lib/boundedMap";
import { endpointHost, isGeoLookupTarget, isLocalHost } from "./endpointHost";
import { SELF_KEY, type GeoStorage, GEO_TTL_MS, cachedGeo, loadGeoCache, saveGeoCache } from "./geoCache";
import type { GeoLocation } from "./geoLocation";
import { type GeoServices, GEO_TIMEOUT_MS, lookupGeo, lookupSelfGeo } from "./geoLookup";

export const GEO_MAX_CONCURRENCY = 4;
export const MAX_LOOKUPS = 32;

export interface ResolveOptions {
  services: GeoServices;
  now?: () => number;
  ttlMs?: number;
  storage?: GeoStorage | null;
  fetch?: FetchLike;
  timeoutMs?: number;
}

export interface ResolvedGeos {
  byHost: Map<string, GeoLocation>;
  self: GeoLocation | null;
}

export async function resolveMinerGeos(rows: readonly unknown[], options: ResolveOptions): Promise<ResolvedGeos> {
  const now = (options.now ?? Date.now)();
  const ttl = options.ttlMs ?? GEO_TTL_MS;
  const fetchFn: FetchLike = options.fetch ?? pageFetch;
  const timeoutMs = options.timeoutMs ?? GEO_TIMEOUT_MS;
  const cache = loadGeoCache(options.storage);
  let needSelf = false;
  const hosts: string[] = [];
  for (const row of rows) {
    const endpoint = typeof row === "object" && row !== null ? (row as Record<string, unknown>).endpoint : undefined;
    const host = endpointHost(endpoint);
    if (!host) continue;
    if (isLocalHost(host)) needSelf = true;
    // Hosts that are not to be named to anyone stay without a place.
    else if (!isGeoLookupTarget(host)) continue;
    else if (!hosts.includes(host)) hosts.push(host);
  }
  const jobs = [...(needSelf ? [SELF_KEY] : []), ...hosts];
  let lookups = 0;
  const places = await boundedMap(jobs, GEO_MAX_CONCURRENCY, async (key): Promise<GeoLocation | null> => {
    const cached = cachedGeo(cache, key, now, ttl);
    if (cached !== undefined) return cached;
    // This machine's own place is looked up beside the hosts' look-ups, not instead of one.
    if (key !== SELF_KEY && lookups >= MAX_LOOKUPS) return null;
    if (key !== SELF_KEY) lookups++;
    const geo = key === SELF_KEY ? await lookupSelfGeo(options.services, fetchFn, timeoutMs) : await lookupGeo(key, options.services, fetchFn, timeoutMs);
    cache.set(key, geo ? { ...geo, ts: now } : { failed: true, ts: now });
    return geo;
  });
  const results = new Map<string, GeoLocation>();
  jobs.forEach((key, i) => {
    const geo = places[i];
    if (geo) results.set(key, geo);
  });
  saveGeoCache(cache, options.storage);
  const selfGeo = results.get(SELF_KEY);
  results.delete(SELF_KEY);
  return { byHost: results, self: selfGeo ? { ...selfGeo, source: "self" } : null };
}
