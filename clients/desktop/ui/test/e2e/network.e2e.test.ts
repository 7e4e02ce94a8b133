// The network page in headless Chromium, as a person uses it: fakenet in node mode lists four
// real zelk-miner daemons (one registered on this machine's loopback address, three on public
// addresses of the documentation ranges), and a loopback stand-in answers as the geolocation
// services. With look-ups off nothing is asked and the map is empty; once the person turns them
// on, the public hosts and this machine's own place are asked (never the loopback address) and
// the miners are placed; a point on the map and a miner's row open what they stand for. The map
// and network-state drawings are also checked pixel by pixel in the same browser. Screenshots in
// English and Chinese, light and dark, are kept in ZELK_E2E_OUT.
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { mapRect, projectEquirectangular } from "../../src/network/geometry";
import { diagnosticsReport } from "../mining/diagnosticsReport";
import { type BrowserNet, browserNetAvailable, pageShots, splashGone, startBrowserNet } from "./browserNet";
import { type GeoFake, startGeoFake } from "../../src/testing/geoFake";

const OWNER = privateKeyAddress("0x" + "5e".repeat(32));
const MINER_KEYS = ["0x" + "a1".repeat(32), "0x" + "a2".repeat(32), "0x" + "a3".repeat(32), "0x" + "a4".repeat(32)];
const HOSTS = ["127.0.0.1", "203.0.113.10", "203.0.113.11", "198.51.100.20"];
const OUT = process.env.ZELK_E2E_OUT || join(tmpdir(), "zelk-ui-e2e-network");
const PLACES = {
  "": { latitude: 1.29, longitude: 103.85, city: "Singapore", country_code: "SG" },
  "203.0.113.10": { latitude: 52.37, longitude: 4.89, city: "Amsterdam", country_code: "NL" },
  "203.0.113.11": { latitude: 52.38, longitude: 4.9, city: "Amsterdam", country_code: "NL" },
  "198.51.100.20": { latitude: 35.68, longitude: 139.69, city: "Tokyo", country_code: "JP" },
};
// The palette's defaults the drawing uses without a theme.
const OK_GREEN = [0x3f, 0xd6, 0x8c];
const BAD_PINK = [0xff, 0x6f, 0xae];
const ACCENT = [0x5b, 0x8d, 0xff];
const BRAND = [0xff, 0xab, 0x52];

function near(rgba: number[] | null | undefined, rgb: number[], tolerance = 12): boolean {
  return !!rgba && rgb.every((v, i) => Math.abs((rgba[i] ?? 0) - v) <= tolerance) && (rgba[3] ?? 0) > 200;
}

describe.skipIf(!browserNetAvailable)("the network page in Chromium against the node and real miners", () => {
  let bn: BrowserNet;
  let geo: GeoFake;

  const { shot } = pageShots(OUT);

  async function openApp(language: "en" | "zh"): Promise<Page> {
    const page = await bn.open("app.html", "bridge=fake", async (p) => {
      // Tall enough for the whole page: the workspace scrolls, not the document.
      await p.setViewportSize({ width: 1440, height: 1700 });
      await p.addInitScript(
        ({ state, settings }) => {
          if (sessionStorage.getItem("seeded")) return;
          sessionStorage.setItem("seeded", "1");
          localStorage.setItem("zelk_desktop_state_v1", JSON.stringify(state));
          localStorage.setItem("zelk_network_geo_settings_v1", JSON.stringify(settings));
        },
        {
          state: { wallets: [], assets: [], chainUrl: bn.net.gateway, testnetUrl: bn.net.gateway, language, appearance: "light" },
          settings: { enabled: false, primaryUrl: geo.primaryUrl, secondaryUrl: geo.secondaryUrl },
        },
      );
    });
    await splashGone(page);
    return page;
  }

  beforeAll(async () => {
    geo = await startGeoFake(PLACES);
    bn = await startBrowserNet({ accounts: { [OWNER]: "1000000000000000000000" }, minerKeys: MINER_KEYS, endpointHosts: HOSTS, pages: ["app.html", "canvases.html"] });
  }, 600_000);

  afterAll(async () => {
    await bn?.stop();
    await geo?.stop();
  });

  it("lists the miners, places them once look-ups are on, and opens a point and a miner", async () => {
    const page = await openApp("en");
    await page.getByRole("navigation").getByRole("button", { name: "Network" }).click();
    const list = page.locator(".network-miner-list");
    await list.getByRole("button").nth(3).waitFor({ timeout: 30_000 });
    await expect(list.getByRole("button").count()).resolves.toBe(4);
    const rows = await list.getByRole("button").allTextContents();
    // Each miner with the host it registered.
    for (const host of HOSTS) expect(rows.filter((r) => r.includes(`${host}`))).toHaveLength(1);
    expect(rows.filter((r) => r.includes("Local"))).toHaveLength(1);
    expect(rows.every((r) => /Capacity\d+(\.\d+)? (GiB|TiB)/.test(r))).toBe(true);
    await expect(page.locator(".network-hero-overlay").textContent()).resolves.toContain("Locations are off");
    await expect(page.locator(".network-countries").textContent()).resolves.toContain("Locations are off");
    await expect(page.locator(".network-kpi").nth(0).textContent()).resolves.toContain("Registered 4");
    await expect(page.locator(".network-hero-figure").textContent()).resolves.toMatch(/^\d+(\.\d+)?(GiB|TiB)$/);
    await shot(page, "network-off-en-light");
    expect(geo.asked).toEqual([]);

    // Turned on: the public hosts and this machine are asked, the loopback address never.
    await page.getByRole("switch", { name: "Look up miner locations" }).click();
    await page.locator(".network-country-row").nth(2).waitFor({ timeout: 30_000 });
    expect([...geo.asked].sort()).toEqual(["/first/", "/first/198.51.100.20", "/first/203.0.113.10", "/first/203.0.113.11"]);
    await expect(page.locator(".network-hero-overlay").count()).resolves.toBe(0);
    // Amsterdam's two miners first; the others by their capacity.
    const codes = await page.locator(".network-country-code").allTextContents();
    expect(codes[0]).toBe("NL");
    expect([...codes].sort()).toEqual(["JP", "NL", "SG"]);
    await expect(page.locator(".network-country-row").first().textContent()).resolves.toContain("Netherlands");
    // The map's Tokyo point: hovering it names the place, clicking it selects its miner.
    const canvas = page.getByRole("img", { name: "Map of network miners" });
    const box = (await canvas.boundingBox())!;
    const rect = mapRect(box.width, box.height);
    const tokyo = projectEquirectangular(35.68, 139.69, rect.width, rect.height);
    await page.mouse.move(box.x + rect.x + tokyo.x, box.y + rect.y + tokyo.y);
    await expect(page.getByRole("status").filter({ hasText: "Tokyo" }).textContent()).resolves.toMatch(/1 here · \d+(\.\d+)? (GiB|TiB)/);
    await page.mouse.click(box.x + rect.x + tokyo.x, box.y + rect.y + tokyo.y);
    const tokyoRow = list.locator('[data-cluster="loc:tokyo|jp"]');
    await expect(tokyoRow.getAttribute("class")).resolves.toContain("is-selected");
    await expect(tokyoRow.textContent()).resolves.toContain("Tokyo · Japan");
    await shot(page, "network-on-en-light");
    // A miner's row opens its details: the full address and the endpoint it registered.
    const amsterdam = list.locator('[data-cluster="loc:amsterdam|nl"]').first();
    await amsterdam.click();
    const detail = page.locator(".network-miner-detail");
    await expect(detail.textContent()).resolves.toMatch(/Endpointhttp:\/\/203\.0\.113\.1[01]:\d+/);
    await expect(page.locator('[data-cluster="loc:amsterdam|nl"].is-selected').count()).resolves.toBe(2);
    await shot(page, "network-detail-en-light");
    await page.evaluate(() => window.__app.actions.mergeDesktop({ appearance: "dark" }));
    await shot(page, "network-detail-en-dark");
    // Remembered: a new page starts with look-ups on, from the cache without asking again.
    const before = geo.asked.length;
    await page.evaluate(() => window.__app.actions.mergeDesktop({ language: "zh" }));
    await page.locator(".network-country-row").nth(2).waitFor();
    await expect(page.locator(".network-country-row").first().textContent()).resolves.toContain("荷兰");
    await shot(page, "network-zh-dark");
    await page.evaluate(() => window.__app.actions.mergeDesktop({ appearance: "light" }));
    await shot(page, "network-zh-light");
    expect(geo.asked.length).toBe(before);
    await page.close();
    expect(bn.pageErrors).toEqual([]);
  });

  it("draws land where the bitmap has land, points where the miners are, and nothing from bad numbers", async () => {
    const page = await bn.open("canvases.html", "", async (p) => {
      await p.addInitScript(() => Object.defineProperty(window, "devicePixelRatio", { get: () => 3 }));
    });
    const bg = await page.evaluate(() => window.__canvas.background(60));
    expect(bg.land).toHaveLength(60);
    expect(bg.sea).toHaveLength(60);
    expect(bg.land.every((a) => a > 60)).toBe(true);
    expect(bg.sea.every((a) => a === 0)).toBe(true);

    const point = (id: string, lat: number, lon: number, local = false) => ({ id, lat, lon, label: id, meta: "", local, selected: false, weight: 1 });
    const two = await page.evaluate((points) => window.__canvas.frame(points), [point("home", 1.29, 103.85, true), point("tokyo", 35.68, 139.69)]);
    expect(near(two.at[0], BRAND)).toBe(true);
    expect(near(two.at[1], ACCENT)).toBe(true);
    expect(two.targets.map((t) => t.id)).toEqual(["home", "tokyo"]);
    const bad = await page.evaluate((points) => window.__canvas.frame(points), [point("nan", Number.NaN, 4), point("inf", 10, Number.POSITIVE_INFINITY), point("far", 95, 0)]);
    expect(bad.targets).toEqual([]);
    expect(bad.painted).toBe(0);
    // One point: it is the hub and no arc is drawn, so only its own disc, rings and label paint.
    const one = await page.evaluate((points) => window.__canvas.frame(points), [point("solo", 0, 0)]);
    expect(one.targets).toHaveLength(1);
    expect(one.painted).toBeLessThan(two.painted / 2 + 2_000);

    // The component: the pixel ratio capped at 2, frames stop while the document is hidden.
    const size = await page.evaluate(() => {
      const c = document.querySelector("canvas")!;
      return { width: c.width, height: c.height, box: c.getBoundingClientRect().width };
    });
    expect(size.width).toBe(Math.round(size.box * 2));
    const frames = () => page.evaluate(() => window.__canvas.frames);
    const running = await frames();
    await page.waitForFunction((n) => window.__canvas.frames > n + 5, running);
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await page.waitForTimeout(100);
    const hidden = await frames();
    await page.waitForTimeout(400);
    expect(await frames()).toBeLessThanOrEqual(hidden + 1);
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await page.waitForFunction((n) => window.__canvas.frames > n + 5, hidden);

    // With reduced motion no loop runs, and points that arrive later still appear at once.
    await page.emulateMedia({ reducedMotion: "reduce" });
    const still = await frames();
    await page.waitForTimeout(300);
    expect(await frames()).toBeLessThanOrEqual(still + 1);
    type MapHooks = { show: (p: unknown[]) => void; colourAt: (lat: number, lon: number) => number[] };
    const colourAt = (lat: number, lon: number) => page.evaluate(([a, b]) => (window as unknown as { __map: MapHooks }).__map.colourAt(a!, b!), [lat, lon]);
    expect(near(await colourAt(-33.87, 151.21), ACCENT)).toBe(false);
    await page.evaluate((p) => (window as unknown as { __map: MapHooks }).__map.show(p), [point("sydney", -33.87, 151.21), point("home", 52.37, 4.89, true)]);
    await expect.poll(async () => near(await colourAt(-33.87, 151.21), ACCENT), { timeout: 10_000 }).toBe(true);
    expect(near(await colourAt(52.37, 4.89), BRAND)).toBe(true);
    await page.close();
    expect(bn.pageErrors).toEqual([]);
  });

  it("colours the network path by the check and draws nothing in an empty box", async () => {
    const page = await bn.open("canvases.html");
    const healthy = await page.evaluate((report) => window.__canvas.state("done", report, "good", 0), diagnosticsReport() as unknown);
    for (const node of ["local", "dns", "gateway", "chain", "miner"]) expect(near(healthy.nodes[node], OK_GREEN), node).toBe(true);
    expect(healthy.visual.animate).toBe(true);
    const failed = await page.evaluate((report) => window.__canvas.state("done", report, "blocked", 0), diagnosticsReport({ gateway: { state: "failed" } }) as unknown);
    expect(near(failed.nodes.gateway, BAD_PINK)).toBe(true);
    expect(near(failed.nodes.chain, OK_GREEN)).toBe(true);
    const empty = await page.evaluate(() => window.__canvas.state("idle", null, "unknown", 0, 0, 0));
    expect(empty.painted).toBe(0);
    await page.close();
  });
});
