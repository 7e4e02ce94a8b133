// A miner's place as the geolocation services give it, checked: finite coordinates within the
// globe, bounded texts, and a country code of two letters (anything else is no code, since the
// runtime's region names refuse it).

export type GeoSource = "ip" | "self";

export interface GeoLocation {
  lat: number;
  lon: number;
  city: string;
  region: string;
  country: string;
  org: string;
  source: GeoSource;
}

export const MAX_GEO_TEXT = 96;

export function geoText(value: unknown): string {
  if (typeof value !== "string") return "";
  // Control characters never reach the page.
  return value
    .replace(/[\u0000-\u001f\u007f]/g, "")
    .trim()
    .slice(0, MAX_GEO_TEXT);
}

export function countryCode(value: unknown): string {
  const code = geoText(value).toUpperCase();
  return /^[A-Z]{2}$/.test(code) ? code : "";
}

export function coordinate(value: unknown, limit: number): number | null {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) && Math.abs(n) <= limit ? n : null;
}

export function makeGeo(fields: { lat: unknown; lon: unknown; city?: unknown; region?: unknown; country?: unknown; org?: unknown }, source: GeoSource): GeoLocation | null {
  const lat = coordinate(fields.lat, 90);
  const lon = coordinate(fields.lon, 180);
  if (lat === null || lon === null) return null;
  return { lat, lon, city: geoText(fields.city), region: geoText(fields.region), country: countryCode(fields.country), org: geoText(fields.org), source };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// The first service's answer: none when absent or `success` is false; `latitude` and
// `longitude` as numbers; the organisation of `connection`, else `org`.
export function geoFromIpwho(answer: unknown, source: GeoSource): GeoLocation | null {
  if (!isObject(answer) || answer.success === false) return null;
  if (typeof answer.latitude !== "number" || typeof answer.longitude !== "number") return null;
  const connection = isObject(answer.connection) ? answer.connection : {};
  const org = geoText(connection.org) || geoText(answer.org);
  return makeGeo({ lat: answer.latitude, lon: answer.longitude, city: answer.city, region: answer.region, country: answer.country_code, org }, source);
}

// The second service's answer: none when absent, a bogon or an error; `loc` holds "lat,lon".
export function geoFromIpinfo(answer: unknown, source: GeoSource): GeoLocation | null {
  if (!isObject(answer) || answer.bogon || answer.error) return null;
  if (typeof answer.loc !== "string") return null;
  const parts = answer.loc.split(",");
  if (parts.length !== 2) return null;
  return makeGeo({ lat: parts[0], lon: parts[1], city: answer.city, region: answer.region, country: answer.country, org: answer.org }, source);
}
