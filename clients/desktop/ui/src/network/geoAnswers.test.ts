import { geoFromIpinfo, geoFromIpwho } from "./geoLocation";
import { GEO_TIMEOUT_MS, MAX_GEO_ANSWER_BYTES, fetchJson, lookupGeo, lookupSelfGeo } from "./geoLookup";

const IPWHO = { success: true, latitude: 52.52, longitude: 13.405, city: "Berlin", region: "Berlin", country_code: "de", connection: { org: "Example Hosting" }, org: "Other" };
const IPINFO = { ip: "203.0.113.9", loc: "35.6895,139.6917", city: "Tokyo", region: "Tokyo", country: "jp", org: "AS64500 Example" };

describe("the first service's answers", () => {
  it("reads a place, upper-cases the country and prefers the connection's organisation", () => {
    expect(geoFromIpwho(IPWHO, "ip")).toEqual({ lat: 52.52, lon: 13.405, city: "Berlin", region: "Berlin", country: "DE", org: "Example Hosting", source: "ip" });
    expect(geoFromIpwho({ ...IPWHO, connection: undefined }, "self")?.org).toBe("Other");
  });

  it.each([
    ["absent", undefined],
    ["no object", "Berlin"],
    ["an array", [IPWHO]],
    ["success false", { ...IPWHO, success: false }],
    ["latitude as text", { ...IPWHO, latitude: "52.5" }],
    ["latitude not a number", { ...IPWHO, latitude: Number.NaN }],
    ["longitude infinite", { ...IPWHO, longitude: Number.POSITIVE_INFINITY }],
    ["latitude beyond the pole", { ...IPWHO, latitude: 91 }],
    ["longitude beyond the date line", { ...IPWHO, longitude: -180.5 }],
    ["no coordinates", { success: true, city: "Berlin" }],
  ])("refuses an answer with %s", (_name, answer) => expect(geoFromIpwho(answer, "ip")).toBeNull());

  it("bounds its texts, drops control characters and keeps only two-letter country codes", () => {
    const geo = geoFromIpwho({ ...IPWHO, city: `A\u0000B${"x".repeat(500)}`, country_code: "Germany", connection: { org: 7 } }, "ip");
    expect(geo?.city.startsWith("AB")).toBe(true);
    expect(geo?.city.length).toBe(96);
    expect(geo?.country).toBe("");
    expect(geo?.org).toBe("Other");
  });
});

describe("the second service's answers", () => {
  it("reads the place of `loc`", () => {
    expect(geoFromIpinfo(IPINFO, "ip")).toEqual({ lat: 35.6895, lon: 139.6917, city: "Tokyo", region: "Tokyo", country: "JP", org: "AS64500 Example", source: "ip" });
  });

  it.each([
    ["absent", null],
    ["a bogon", { ...IPINFO, bogon: true }],
    ["an error", { error: { title: "Wrong ip" }, loc: "1,2" }],
    ["no loc", { city: "Tokyo" }],
    ["loc of one number", { ...IPINFO, loc: "35.6" }],
    ["loc of three numbers", { ...IPINFO, loc: "1,2,3" }],
    ["loc not numeric", { ...IPINFO, loc: "north,east" }],
    ["loc with an empty half", { ...IPINFO, loc: ",139.6" }],
    ["loc infinite", { ...IPINFO, loc: "Infinity,3" }],
    ["loc beyond the globe", { ...IPINFO, loc: "35,200" }],
  ])("refuses %s", (_name, answer) => expect(geoFromIpinfo(answer, "ip")).toBeNull());
});

const reply = (body: string, init: ResponseInit = {}) => new Response(body, { status: 200, headers: { "content-type": "application/json" }, ...init });

describe("fetchJson", () => {
  it("asks for JSON without credentials and gives the parsed body", async () => {
    const calls: [string, RequestInit | undefined][] = [];
    const body = await fetchJson("https://geo.example/1.2.3.4", async (url, init) => (calls.push([url, init]), reply('{"ok":1}')));
    expect(body).toEqual({ ok: 1 });
    expect(calls[0]![1]?.headers).toEqual({ accept: "application/json" });
    expect(calls[0]![1]?.credentials).toBe("omit");
  });

  it.each([
    ["a failure status", async () => reply('{"ok":1}', { status: 429 })],
    ["a body that is no JSON", async () => reply("<html>")],
    ["a body over the bound", async () => reply(`{"a":"${"x".repeat(MAX_GEO_ANSWER_BYTES)}"}`)],
    ["a network failure", async () => Promise.reject(new TypeError("offline"))],
  ])("gives null for %s", async (_name, fetchFn) => expect(await fetchJson("https://geo.example/x", fetchFn)).toBeNull());

  it("gives up after the time-out", async () => {
    vi.useFakeTimers();
    try {
      const hanging = (_: string, init?: RequestInit) => new Promise<Response>((_resolve, reject) => init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
      const pending = fetchJson("https://geo.example/x", hanging);
      await vi.advanceTimersByTimeAsync(GEO_TIMEOUT_MS);
      expect(await pending).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("lookups", () => {
  const services = { primaryUrl: "https://one.example/", secondaryUrl: "https://two.example/" };

  it("asks the second service when the first gives nothing, with the host encoded in the path", async () => {
    const asked: string[] = [];
    const geo = await lookupGeo("2001:db8::1", services, async (url) => {
      asked.push(url);
      return url.startsWith("https://one.") ? reply('{"success":false}') : reply(JSON.stringify(IPINFO));
    });
    expect(asked).toEqual(["https://one.example/2001%3Adb8%3A%3A1", "https://two.example/2001%3Adb8%3A%3A1/json"]);
    expect(geo?.city).toBe("Tokyo");
  });

  it("asks about this machine without a host", async () => {
    const asked: string[] = [];
    const geo = await lookupSelfGeo(services, async (url) => (asked.push(url), reply(JSON.stringify(IPWHO))));
    expect(asked).toEqual(["https://one.example/"]);
    expect(geo?.source).toBe("self");
  });

  it("never sends a private, loopback or link-local host", async () => {
    const fetchFn = vi.fn(async () => reply(JSON.stringify(IPWHO)));
    for (const host of ["127.0.0.1", "10.0.0.8", "169.254.1.1", "fe80::1", "fd00::1", "localhost", ""]) expect(await lookupGeo(host, services, fetchFn)).toBeNull();
    expect(fetchFn).not.toHaveBeenCalled();
  });
});
