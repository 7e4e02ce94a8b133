import { randomJsonSource } from "../../test/randomJson";
import { GEO_CACHE_KEY, loadGeoCache } from "./geoCache";
import { type GeoLocation, geoFromIpinfo, geoFromIpwho } from "./geoLocation";
import { readGeoSettings, GEO_SETTINGS_KEY } from "./geoSettings";
import { buildNetworkMiners, clusterMinerLocations, summarizeMiners } from "./networkMiners";

const sound = (g: GeoLocation | null) =>
  g === null || (Number.isFinite(g.lat) && Number.isFinite(g.lon) && Math.abs(g.lat) <= 90 && Math.abs(g.lon) <= 180 && /^([A-Z]{2})?$/.test(g.country) && g.city.length <= 96);

// Whatever a geolocation service answers, or local storage holds, or the gateway lists, reading it
// never throws and gives only places on the globe and finite figures.
describe("reading damaged answers and documents", () => {
  it.each([1, 2, 3, 4, 5, 6])("seed %i", (seed) => {
    const source = randomJsonSource(seed);
    for (let round = 0; round < 200; round++) {
      const v = source.value();
      const o = typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
      for (const answer of [v, { success: true, latitude: o.x, longitude: o.mining, ...o }, { loc: `${String(o.x)},${String(o.stake)}`, ...o }]) {
        expect(sound(geoFromIpwho(answer, "ip"))).toBe(true);
        expect(sound(geoFromIpinfo(answer, "ip"))).toBe(true);
      }
      localStorage.setItem(GEO_CACHE_KEY, round % 7 === 0 ? source.text() : JSON.stringify({ "203.0.113.1": v, h: o }));
      for (const entry of loadGeoCache(localStorage).values()) expect(Number.isFinite(entry.ts) && ("failed" in entry || sound(entry))).toBe(true);
      localStorage.setItem(GEO_SETTINGS_KEY, JSON.stringify(v));
      const settings = readGeoSettings(localStorage);
      expect(typeof settings.enabled).toBe("boolean");
      expect(settings.primaryUrl).toMatch(/^(https:\/\/|http:\/\/(127\.0\.0\.1|localhost|\[::1\])[:/])/);
      const miners = buildNetworkMiners(Array.isArray(v) ? v : [v, o], new Map(), null);
      const s = summarizeMiners(miners);
      for (const n of [s.capacityBytes, s.usedBytes, s.storedBytes, s.proofSuccess, s.proofFailure]) expect(Number.isFinite(n) && n >= 0).toBe(true);
      expect(clusterMinerLocations(miners)).toEqual([]);
    }
  });
});
