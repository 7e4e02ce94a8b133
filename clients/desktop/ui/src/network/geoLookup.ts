// Asking the two geolocation services about a host, or about the caller's own address. The
// first service answers at <base><host> (and <base> for the caller), the second at
// <base><host>/json (and <base>json). Answers are outside input: at most MAX_GEO_ANSWER_BYTES
// are read, and only checked places come out.
import { readBytesBounded } from "../chain/http/boundedBody";
import { type FetchLike, exchange } from "../chain/http/exchange";
import { isGeoLookupTarget } from "./endpointHost";
import { type GeoLocation, type GeoSource, geoFromIpinfo, geoFromIpwho } from "./geoLocation";

export const GEO_TIMEOUT_MS = 6_000;
export const MAX_GEO_ANSWER_BYTES = 64 * 1024;

export interface GeoServices {
  primaryUrl: string;
  secondaryUrl: string;
}

// A GET asking for JSON, aborted after `timeoutMs`: the parsed body on a successful status,
// null on any other status, a body too large, a time-out or any failure.
export async function fetchJson(url: string, fetchFn: FetchLike, timeoutMs = GEO_TIMEOUT_MS): Promise<unknown> {
  const init: RequestInit = { method: "GET", headers: { accept: "application/json" }, credentials: "omit", referrerPolicy: "no-referrer", redirect: "error" };
  try {
    return await exchange(url, init, { timeoutMs, fetchImpl: fetchFn }, async (response) => {
      if (!response.ok) return null;
      const bytes = await readBytesBounded(response, MAX_GEO_ANSWER_BYTES);
      return JSON.parse(new TextDecoder().decode(bytes)) as unknown;
    });
  } catch {
    return null;
  }
}

async function ask(services: GeoServices, host: string, source: GeoSource, fetchFn: FetchLike, timeoutMs: number): Promise<GeoLocation | null> {
  const path = host ? encodeURIComponent(host) : "";
  const first = geoFromIpwho(await fetchJson(`${services.primaryUrl}${path}`, fetchFn, timeoutMs), source);
  if (first) return first;
  return geoFromIpinfo(await fetchJson(`${services.secondaryUrl}${path ? `${path}/` : ""}json`, fetchFn, timeoutMs), source);
}

// The place of a miner's host; none for an empty host and for any host that is not to be
// named to a public service (this machine's own network among them).
export function lookupGeo(host: string, services: GeoServices, fetchFn: FetchLike, timeoutMs = GEO_TIMEOUT_MS): Promise<GeoLocation | null> {
  if (!isGeoLookupTarget(host)) return Promise.resolve(null);
  return ask(services, host, "ip", fetchFn, timeoutMs);
}

// This machine's own public place, for the miners it runs itself.
export function lookupSelfGeo(services: GeoServices, fetchFn: FetchLike, timeoutMs = GEO_TIMEOUT_MS): Promise<GeoLocation | null> {
  return ask(services, "", "self", fetchFn, timeoutMs);
}
