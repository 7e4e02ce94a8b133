// Whether this user lets the network page look up miners' places, and where: a small document
// in local storage ("zelk_network_geo_settings_v1": { enabled, primaryUrl, secondaryUrl }).
// Look-ups are off until the user turns them on. The services are addressed by HTTPS; plain
// HTTP only to this machine's loopback address, where tests run their own service.
export const GEO_SETTINGS_KEY = "zelk_network_geo_settings_v1";
export const DEFAULT_PRIMARY_GEO_URL = "https://ipwho.is/";
export const DEFAULT_SECONDARY_GEO_URL = "https://ipinfo.io/";

export interface GeoSettings {
  enabled: boolean;
  primaryUrl: string;
  secondaryUrl: string;
}

export const DEFAULT_GEO_SETTINGS: GeoSettings = { enabled: false, primaryUrl: DEFAULT_PRIMARY_GEO_URL, secondaryUrl: DEFAULT_SECONDARY_GEO_URL };

type SettingsStorage = Pick<Storage, "getItem" | "setItem">;

const LOOPBACK = new Set(["127.0.0.1", "localhost", "[::1]"]);

// A service base URL in normal form (ending in "/", no query, fragment or credentials), or
// undefined when it is not one this interface sends to.
export function geoServiceUrl(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  let url: URL;
  try {
    url = new URL(value.trim());
  } catch {
    return undefined;
  }
  if (url.username || url.password || url.search || url.hash) return undefined;
  const secure = url.protocol === "https:";
  const loopback = url.protocol === "http:" && LOOPBACK.has(url.hostname);
  if (!secure && !loopback) return undefined;
  return `${url.origin}${url.pathname.replace(/\/*$/, "/")}`;
}

export function readGeoSettings(storage: SettingsStorage | null | undefined): GeoSettings {
  let doc: unknown;
  try {
    doc = JSON.parse(storage?.getItem(GEO_SETTINGS_KEY) ?? "null") as unknown;
  } catch {
    doc = null;
  }
  if (typeof doc !== "object" || doc === null || Array.isArray(doc)) return { ...DEFAULT_GEO_SETTINGS };
  const d = doc as Record<string, unknown>;
  return {
    enabled: d.enabled === true,
    primaryUrl: geoServiceUrl(d.primaryUrl) ?? DEFAULT_PRIMARY_GEO_URL,
    secondaryUrl: geoServiceUrl(d.secondaryUrl) ?? DEFAULT_SECONDARY_GEO_URL,
  };
}

export function writeGeoSettings(storage: SettingsStorage | null | undefined, settings: GeoSettings): void {
  try {
    storage?.setItem(GEO_SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    // The switch still holds for this session.
  }
}

// The services' host names, for telling the user where look-ups go.
export function geoServiceHosts(settings: GeoSettings): string[] {
  return [settings.primaryUrl, settings.secondaryUrl].map((u) => new URL(u).host).filter((h, i, all) => all.indexOf(h) === i);
}
