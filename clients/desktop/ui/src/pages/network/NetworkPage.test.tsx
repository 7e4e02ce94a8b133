import { act } from "react";
import { GW, harness, settle } from "../../../test/app/rootHarness";
import { fakeReducedMotion } from "../../../test/render";
import { GEO_CACHE_KEY } from "../../network/geoCache";
import { GEO_SETTINGS_KEY } from "../../network/geoSettings";
import { REFRESH_MS } from "../../app/flows/network/useNetworkMiners";
import { NetworkPage } from "./NetworkPage";

const GIB = 1024 ** 3;
const MINERS = [
  {
    miner_address: "0x1111111111111111111111111111111111111111",
    endpoint: "http://203.0.113.10:9090",
    status: "active",
    capacity_bytes: 400 * GIB,
    used_bytes: 100 * GIB,
    stored_bytes: 80 * GIB,
    stake_wei: "500000000000000000000",
    proof_success: 19,
    proof_failure: 1,
  },
  {
    miner_address: "0x2222222222222222222222222222222222222222",
    endpoint: "http://127.0.0.1:9191",
    status: "active",
    capacity_bytes: 200 * GIB,
    used_bytes: 0,
    stored_bytes: 0,
    stake_wei: "250000000000000000000",
  },
  { miner_address: "0x3333333333333333333333333333333333333333", endpoint: "http://203.0.113.30:9090", status: "exiting", capacity_bytes: 900 * GIB, stake_wei: "1" },
];

const gateway = async (url: string) => (new URL(url).pathname === "/miners" ? new Response(JSON.stringify({ miners: MINERS })) : new Response("{}", { status: 404 }));
const PLACES: Record<string, unknown> = {
  "203.0.113.10": { success: true, latitude: 52.37, longitude: 4.89, city: "Amsterdam", country_code: "NL" },
  "": { success: true, latitude: 1.29, longitude: 103.85, city: "Singapore", country_code: "SG" },
};

function geoFetch() {
  const asked: string[] = [];
  const fn = vi.fn(async (input: RequestInfo | URL) => {
    const url = String(input);
    asked.push(url);
    const host = decodeURIComponent(url.replace("https://one.test/", ""));
    return url.startsWith("https://one.test/") && PLACES[host] ? new Response(JSON.stringify(PLACES[host])) : new Response("{}", { status: 404 });
  });
  vi.stubGlobal("fetch", fn);
  return asked;
}

const text = (el: Element | null | undefined) => el?.textContent ?? "";

describe("the network page", () => {
  beforeEach(() => {
    // Figures jump to their values instead of counting up.
    fakeReducedMotion(true);
    localStorage.setItem(GEO_SETTINGS_KEY, JSON.stringify({ enabled: false, primaryUrl: "https://one.test/", secondaryUrl: "https://two.test/" }));
  });

  it("lists every miner with its figures and sends nothing anywhere while look-ups are off", async () => {
    const asked = geoFetch();
    const h = harness({ fetchImpl: gateway });
    const view = await h.mount(<NetworkPage />);
    await settle();
    const rows = [...view.host.querySelectorAll(".network-miner-row")];
    expect(rows.map((r) => text(r.querySelector(".network-miner-id strong")))).toEqual(["0x111111…111111", "0x222222…222222", "0x333333…333333"]);
    expect(text(rows[0])).toContain("400.0 GiB");
    expect(text(rows[0])).toContain("500 ZELK");
    expect(text(rows[0])).toContain("proof 95%");
    expect(text(rows[1])).toContain("Local");
    expect(rows[2]!.classList.contains("is-idle")).toBe(true);
    expect(text(view.host.querySelector(".network-hero-overlay"))).toContain("Locations are off");
    expect(text(view.host.querySelector(".network-countries"))).toContain("Locations are off");
    expect(text(view.host.querySelector(".network-hero-node"))).toBe(`Node ${new URL(GW).host}`);
    const kpis = [...view.host.querySelectorAll(".network-kpi")].map((k) => text(k));
    expect(kpis[0]).toContain("2");
    expect(kpis[0]).toContain("Registered 3 · 1 exiting");
    expect(kpis[2]).toContain("750ZELK");
    expect(kpis[4]).toContain("95%");
    expect(asked).toEqual([]);
    expect(localStorage.getItem(GEO_CACHE_KEY)).toBeNull();
    await view.unmount();
  });

  it("places the miners once the switch is on, remembers it, and opens a miner's details", async () => {
    const asked = geoFetch();
    const h = harness({ fetchImpl: gateway });
    const view = await h.mount(<NetworkPage />);
    await settle();
    const sw = view.host.querySelector<HTMLButtonElement>('[role="switch"]')!;
    expect(sw.getAttribute("aria-checked")).toBe("false");
    await act(async () => sw.click());
    await vi.waitFor(() => expect(view.host.querySelectorAll(".network-country-row")).toHaveLength(2));
    expect(JSON.parse(localStorage.getItem(GEO_SETTINGS_KEY)!).enabled).toBe(true);
    // This machine once for its local miner, each public host once (the second service where
    // the first has no answer); never the loopback address.
    expect(asked.sort()).toEqual(["https://one.test/", "https://one.test/203.0.113.10", "https://one.test/203.0.113.30", "https://two.test/203.0.113.30/json"]);
    expect([...view.host.querySelectorAll(".network-country-code")].map(text)).toEqual(["NL", "SG"]);
    expect(view.host.querySelector(".network-hero-overlay")).toBeNull();
    const first = view.host.querySelector<HTMLButtonElement>(".network-miner-row")!;
    expect(text(first)).toContain("Amsterdam · Netherlands");
    expect(first.getAttribute("data-cluster")).toBe("loc:amsterdam|nl");
    await act(async () => first.click());
    expect(first.classList.contains("is-selected")).toBe(true);
    expect(text(view.host.querySelector(".network-miner-detail"))).toContain("http://203.0.113.10:9090");
    expect(text(view.host.querySelector(".network-miner-detail"))).toContain("Pass 19 · Fail 1");
    await view.unmount();
  });

  it("shows the failed read with a retry and keeps the last list", async () => {
    geoFetch();
    let fail = false;
    const h = harness({ fetchImpl: async (url) => (fail ? new Response("down", { status: 502 }) : gateway(url)) });
    const view = await h.mount(<NetworkPage />);
    await settle();
    fail = true;
    await act(async () => view.host.querySelector<HTMLButtonElement>(".network-hero-refresh")!.click());
    await vi.waitFor(() => expect(view.host.querySelector('[role="alert"]')).not.toBeNull());
    expect(text(view.host.querySelector('[role="alert"]'))).toContain("Could not read network miners");
    expect(view.host.querySelectorAll(".network-miner-row")).toHaveLength(3);
    fail = false;
    await act(async () => [...view.host.querySelectorAll<HTMLButtonElement>('[role="alert"] button')][0]!.click());
    await vi.waitFor(() => expect(view.host.querySelector('[role="alert"]')).toBeNull());
    await view.unmount();
  });

  it("reads again every 15 s and as soon as the window shows again, and lets go of a pick a reload removed", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    localStorage.setItem(GEO_SETTINGS_KEY, JSON.stringify({ enabled: true, primaryUrl: "https://one.test/", secondaryUrl: "https://two.test/" }));
    geoFetch();
    let listed = MINERS;
    let reads = 0;
    const h = harness({
      fetchImpl: async (url) => {
        if (new URL(url).pathname !== "/miners") return new Response("{}", { status: 404 });
        reads++;
        return new Response(JSON.stringify({ miners: listed }));
      },
    });
    const view = await h.mount(<NetworkPage />);
    const pass = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
    for (let i = 0; i < 20 && view.host.querySelectorAll(".network-country-row").length < 2; i++) await pass(10);
    expect(reads).toBe(1);
    const amsterdam = view.host.querySelector<HTMLButtonElement>('.network-miner-row[data-cluster="loc:amsterdam|nl"]')!;
    await act(async () => amsterdam.click());
    expect(view.host.querySelector(".network-miner-detail")).not.toBeNull();

    // The next read 15 s on no longer lists the miner: the pick is let go.
    listed = MINERS.slice(1);
    await pass(REFRESH_MS - 100);
    expect(reads).toBe(1);
    await pass(200);
    for (let i = 0; i < 20 && view.host.querySelectorAll(".network-miner-row").length !== 2; i++) await pass(10);
    expect(reads).toBe(2);
    expect(view.host.querySelector('.network-miner-row[data-cluster="loc:amsterdam|nl"]')).toBeNull();
    expect(view.host.querySelector(".network-miner-row.is-selected")).toBeNull();
    expect(view.host.querySelector(".network-miner-detail")).toBeNull();

    // The window shown again reads at once, not at the next beat.
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    await act(async () => void document.dispatchEvent(new Event("visibilitychange")));
    await pass(10);
    expect(reads).toBe(3);
    await view.unmount();
    vi.useRealTimers();
  });
});
