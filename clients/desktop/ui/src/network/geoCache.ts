// The geolocation cache in local storage ("zelk_network_geo_v1"): one JSON object from endpoint
// host (and "__SELF__", this machine's own public address) to the last lookup's outcome, a
// place with the time it was found, or a failure with its time:
//   { "<host>": { lat, lon, city, region, country, org, source, ts } | { failed: true, ts } }
// A success is used for a week, a failure for five minutes. Entries are read as untrusted: a
// malformed one is dropped. The document holds at most MAX_GEO_CACHE_ENTRIES hosts; the oldest
// go first, so a chain that lists ever new hosts cannot fill the storage.
import { type GeoLocation, geoText, makeGeo } from "./geoLocation";

export const GEO_CACHE_KEY = "zelk_network_geo_v1";
export const SELF_KEY = "__SELF__";
export const GEO_TTL_MS = 168 * 3_600_000;
export const GEO_FAILURE_TTL_MS = 300_000;
export const MAX_GEO_CACHE_ENTRIES = 1024;

export type GeoCacheEntry = (GeoLocation & { ts: number }) | { failed: true; ts: number };
export type GeoCache = Map<string, GeoCacheEntry>;
export type GeoStorage = Pick<Storage, "getItem" | "setItem">;

function readEntry(value: unknown): GeoCacheEntry | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.ts !== "number" || !Number.isFinite(v.ts)) return null;
  if (v.failed === true) return { failed: true, ts: v.ts };
  if (typeof v.lat !== "number" || typeof v.lon !== "number") return null;
  const source = v.source === "self" ? "self" : v.source === "ip" ? "ip" : null;
  if (!source) return null;
  const geo = makeGeo({ lat: v.lat, lon: v.lon, city: v.city, region: v.region, country: v.country, org: v.org }, source);
  return geo ? { ...geo, ts: v.ts } : null;
}

export function loadGeoCache(storage: GeoStorage | null | undefined): GeoCache {
  const out: GeoCache = new Map();
  let doc: unknown;
  try {
    const text = storage?.getItem(GEO_CACHE_KEY);
    if (!text) return out;
    doc = JSON.parse(text) as unknown;
  } catch {
    return out;
  }
  if (typeof doc !== "object" || doc === null || Array.isArray(doc)) return out;
  for (const [host, value] of Object.entries(doc as Record<string, unknown>)) {
    const entry = readEntry(value);
    if (entry && geoText(host) === host && host !== "") out.set(host, entry);
  }
  return out;
}

export function saveGeoCache(cache: GeoCache, storage: GeoStorage | null | undefined): void {
  const kept = [...cache.entries()].sort((a, b) => b[1].ts - a[1].ts).slice(0, MAX_GEO_CACHE_ENTRIES);
  try {
    storage?.setItem(GEO_CACHE_KEY, JSON.stringify(Object.fromEntries(kept)));
  } catch {
    // A full or missing storage only costs lookups next time.
  }
}

// The cached outcome for `key` at `now`: a place, a fresh failure (null), or nothing usable
// (undefined: look it up). An entry from the future is never trusted.
export function cachedGeo(cache: GeoCache, key: string, now: number, successTtlMs = GEO_TTL_MS): GeoLocation | null | undefined {
  const entry = cache.get(key);
  if (!entry) return undefined;
  const age = now - entry.ts;
  if ("failed" in entry) return age >= 0 && age < GEO_FAILURE_TTL_MS ? null : undefined;
  if (!(age >= 0 && age < successTtlMs)) return undefined;
  const { ts: _ts, ...geo } = entry;
  return geo;
}
