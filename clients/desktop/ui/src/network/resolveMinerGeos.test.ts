import { GEO_CACHE_KEY, GEO_FAILURE_TTL_MS, GEO_TTL_MS, MAX_GEO_CACHE_ENTRIES, SELF_KEY, loadGeoCache, saveGeoCache } from "./geoCache";
import type { FetchLike } from "../chain/http/exchange";
import { MAX_LOOKUPS, resolveMinerGeos } from "./resolveMinerGeos";

const NOW = Date.UTC(2026, 11, 17, 12);
const services = { primaryUrl: "https://one.example/", secondaryUrl: "https://two.example/" };

// A fake first service that places every host by its last number and counts requests at once.
function fakeService() {
  const asked: string[] = [];
  let inFlight = 0;
  let most = 0;
  const fetchFn: FetchLike = async (url) => {
    asked.push(url);
    inFlight++;
    most = Math.max(most, inFlight);
    await new Promise((r) => setTimeout(r, 1));
    inFlight--;
    const host = decodeURIComponent(url.slice(services.primaryUrl.length));
    if (url.startsWith(services.secondaryUrl)) return new Response("{}", { status: 404 });
    const n = host === "" ? 0 : Number(host.split(".").pop());
    return new Response(JSON.stringify({ success: true, latitude: n % 80, longitude: n, city: `City ${n}`, country_code: "NL" }));
  };
  return { fetchFn, asked, most: () => most };
}

const rows = (...endpoints: string[]) => endpoints.map((endpoint, i) => ({ miner_address: `m${i}`, endpoint }));

function storageWith(doc: unknown): Storage {
  const data = new Map<string, string>();
  if (doc !== undefined) data.set(GEO_CACHE_KEY, typeof doc === "string" ? doc : JSON.stringify(doc));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) } as Storage;
}

describe("resolveMinerGeos", () => {
  it("looks up each remote host once and this machine once for all its local miners", async () => {
    const svc = fakeService();
    const storage = storageWith(undefined);
    const got = await resolveMinerGeos(rows("203.0.113.7:9090", "http://203.0.113.7:9191", "http://127.0.0.1:9090", "http://[fd00::1]:9090", "http://192.168.1.4:9090", ""), {
      services,
      storage,
      fetch: svc.fetchFn,
      now: () => NOW,
    });
    expect(svc.asked).toEqual(["https://one.example/", "https://one.example/203.0.113.7"]);
    expect([...got.byHost.keys()]).toEqual(["203.0.113.7"]);
    expect(got.self?.source).toBe("self");
    const saved = JSON.parse(storage.getItem(GEO_CACHE_KEY)!);
    expect(Object.keys(saved).sort()).toEqual(["203.0.113.7", SELF_KEY]);
    expect(saved["203.0.113.7"].ts).toBe(NOW);
  });

  it("places every one of 50 hosts within a few passes, asking for at most 32 a pass", async () => {
    const svc = fakeService();
    const storage = storageWith(undefined);
    const endpoints = Array.from({ length: 50 }, (_, i) => `http://198.51.100.${i + 1}:9090`);
    const asked: number[] = [];
    let placed = 0;
    for (let pass = 0; pass < 3; pass++) {
      const before = svc.asked.length;
      const got = await resolveMinerGeos(rows(...endpoints), { services, storage, fetch: svc.fetchFn, now: () => NOW + pass });
      asked.push(svc.asked.length - before);
      placed = got.byHost.size;
    }
    expect(asked).toEqual([MAX_LOOKUPS, 50 - MAX_LOOKUPS, 0]);
    expect(placed).toBe(50);
    expect(new Set(svc.asked).size).toBe(50);
  });

  it("takes at most 32 hosts a pass, four at a time", async () => {
    const svc = fakeService();
    const endpoints = Array.from({ length: 40 }, (_, i) => `http://198.51.100.${i + 1}:9090`);
    const got = await resolveMinerGeos(rows(...endpoints), { services, storage: storageWith(undefined), fetch: svc.fetchFn, now: () => NOW });
    expect(svc.asked).toHaveLength(MAX_LOOKUPS);
    expect(got.byHost.size).toBe(MAX_LOOKUPS);
    expect(got.byHost.has("198.51.100.33")).toBe(false);
    expect(svc.most()).toBe(4);
  });

  const place = (ts: number) => ({ lat: 1, lon: 2, city: "Cached", region: "", country: "FR", org: "", source: "ip", ts });
  it.each([
    ["a success younger than a week is used", place(NOW - GEO_TTL_MS + 1), 0, "Cached"],
    ["a success a week old is looked up again", place(NOW - GEO_TTL_MS), 1, "City 9"],
    ["a success from the future is looked up again", place(NOW + 1_000), 1, "City 9"],
    ["a failure younger than five minutes is not retried", { failed: true, ts: NOW - GEO_FAILURE_TTL_MS + 1 }, 0, undefined],
    ["a failure five minutes old is retried", { failed: true, ts: NOW - GEO_FAILURE_TTL_MS }, 1, "City 9"],
    ["a malformed entry is looked up again", { lat: "1", lon: 2, ts: NOW }, 1, "City 9"],
    ["an entry with coordinates off the globe is looked up again", { ...place(NOW), lat: 300 }, 1, "City 9"],
  ])("%s", async (_name, entry, requests, city) => {
    const svc = fakeService();
    const got = await resolveMinerGeos(rows("http://203.0.113.9"), { services, storage: storageWith({ "203.0.113.9": entry }), fetch: svc.fetchFn, now: () => NOW });
    expect(svc.asked).toHaveLength(requests);
    expect(got.byHost.get("203.0.113.9")?.city).toBe(city);
  });

  it("caches a failed lookup as a failure and keeps entries not used this time", async () => {
    const storage = storageWith({ "other.example": place(NOW - 10) });
    const got = await resolveMinerGeos(rows("http://203.0.113.9"), { services, storage, fetch: async () => new Response("oops", { status: 500 }), now: () => NOW });
    expect(got.byHost.size).toBe(0);
    const saved = JSON.parse(storage.getItem(GEO_CACHE_KEY)!);
    expect(saved["203.0.113.9"]).toEqual({ failed: true, ts: NOW });
    expect(saved["other.example"].city).toBe("Cached");
  });

  it.each([
    ["not JSON", "{"],
    ["an array", "[1,2]"],
    ["a number", "7"],
  ])("treats a cache that is %s as empty", async (_name, text) => {
    const svc = fakeService();
    const got = await resolveMinerGeos(rows("http://203.0.113.5"), { services, storage: storageWith(text), fetch: svc.fetchFn, now: () => NOW });
    expect(got.byHost.get("203.0.113.5")?.city).toBe("City 5");
  });

  it("works without storage and survives a storage that refuses writes", async () => {
    const svc = fakeService();
    const refusing = {
      getItem: () => null,
      setItem: () => {
        throw new Error("quota");
      },
    } as unknown as Storage;
    expect((await resolveMinerGeos(rows("http://203.0.113.5"), { services, storage: null, fetch: svc.fetchFn })).byHost.size).toBe(1);
    expect((await resolveMinerGeos(rows("http://203.0.113.6"), { services, storage: refusing, fetch: svc.fetchFn })).byHost.size).toBe(1);
  });
});

describe("the cache document", () => {
  it("keeps the newest entries within its bound", () => {
    const cache = new Map(Array.from({ length: MAX_GEO_CACHE_ENTRIES + 5 }, (_, i) => [`h${i}`, { failed: true as const, ts: i }]));
    const storage = storageWith(undefined);
    saveGeoCache(cache, storage);
    const back = loadGeoCache(storage);
    expect(back.size).toBe(MAX_GEO_CACHE_ENTRIES);
    expect(back.has("h0")).toBe(false);
    expect(back.has(`h${MAX_GEO_CACHE_ENTRIES + 4}`)).toBe(true);
  });
});
