// Shared by the end-to-end tests of the interface in headless Chromium: fakenet in node mode
// with real zelk-miner daemons (startNodeNet), a page of test/e2e/pages built by vite with the
// interface's real modules and served on loopback, and Debian's chromium (playwright-core) on a
// fresh profile.
//
// Neither fakenet nor the miner answers CORS preflights, so a page from another origin cannot
// call them from a browser; the browser's requests to the gateway and the miners go through
// playwright's router, which answers their preflights, and the test process sends each request
// on and gives the page the answer with the page's origin allowed. Every request so passed is
// recorded (method, which service, path) for the tests to check which way data went.
import { mkdirSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { BrowserContext, Page } from "playwright-core";
import { build } from "vite";
import { launchBrowser, serveStatic } from "../pages/harness.mjs";
import { fakenetBinary } from "../../src/testing/startFakenet";
import { minerBinary, type NodeNet, type NodeNetOptions, startNodeNet } from "../../src/testing/startNodeNet";

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const PAGES = path.join(UI, "test/e2e/pages");
// One request through the router may carry a whole shard, or wait on a block.
const FORWARD_TIMEOUT_MS = 120_000;

export const browserNetAvailable = fakenetBinary() !== undefined && minerBinary() !== undefined;

export interface PassedRequest {
  method: string;
  service: "gateway" | "miner";
  path: string;
  status: number;
}

export interface BrowserNet {
  net: NodeNet;
  origin: string;
  context: BrowserContext;
  passed: PassedRequest[];
  // A new page at `page` (a file of test/e2e/pages) with `query`, once its script set the
  // title "ready". The pages' console errors and warnings are collected in `console`, their
  // uncaught errors in `pageErrors`.
  // `before` runs on the new page before it loads (to expose functions to its script).
  open(page: string, query?: string, before?: (page: Page) => Promise<void>): Promise<Page>;
  console: { type: string; text: string }[];
  pageErrors: string[];
  stop(): Promise<void>;
}

// Builds every page of test/e2e/pages with the interface's own vite settings (module workers).
async function buildPages(outDir: string, pages: string[]): Promise<void> {
  await build({
    configFile: path.join(UI, "vite.config.ts"),
    root: PAGES,
    logLevel: "warn",
    build: {
      outDir,
      emptyOutDir: true,
      rollupOptions: { input: Object.fromEntries(pages.map((p) => [path.basename(p, ".html"), path.join(PAGES, p)])) },
    },
  });
}

// Sees each answer passed to the page and may give the page other bytes in its place (a shard
// corrupted on its way), or hold the answer back until it resolves.
export type AnswerFilter = (url: URL, body: Buffer) => Promise<Buffer>;

export interface BrowserNetOptions extends NodeNetOptions {
  pages: string[];
  filter?: AnswerFilter;
}

async function passThrough(context: BrowserContext, net: NodeNet, origin: string, passed: PassedRequest[], filter?: AnswerFilter): Promise<void> {
  const gateway = new URL(net.gateway).origin;
  const miners = new Set(net.miners.map((m) => new URL(m.url).origin));
  await context.route(
    (url) => url.origin === gateway || miners.has(url.origin),
    async (route) => {
      const url = new URL(route.request().url());
      try {
        const response = await route.fetch({ timeout: FORWARD_TIMEOUT_MS, maxRedirects: 0 });
        passed.push({ method: route.request().method(), service: url.origin === gateway ? "gateway" : "miner", path: url.pathname, status: response.status() });
        const headers = { ...response.headers(), "access-control-allow-origin": origin };
        if (filter) await route.fulfill({ status: response.status(), headers, body: await filter(url, await response.body()) });
        else await route.fulfill({ response, headers });
      } catch {
        await route.abort("failed").catch(() => {});
      }
    },
  );
}

export async function startBrowserNet(options: BrowserNetOptions): Promise<BrowserNet> {
  const out = await mkdtemp(path.join(tmpdir(), "zelk-ui-e2e-"));
  const cleanups: (() => Promise<unknown>)[] = [() => rm(out, { recursive: true, force: true })];
  const stop = async () => {
    for (const cleanup of cleanups.reverse()) await cleanup().catch(() => {});
  };
  try {
    await buildPages(out, options.pages);
    const net = await startNodeNet(options);
    cleanups.push(() => net.stop());
    const server = await serveStatic(out);
    cleanups.push(() => server.close());
    const browser = await launchBrowser();
    cleanups.push(() => browser.close());
    const passed: PassedRequest[] = [];
    const consoleLines: { type: string; text: string }[] = [];
    const pageErrors: string[] = [];
    await passThrough(browser.context, net, server.origin, passed, options.filter);
    const open = async (page: string, query = "", before?: (page: Page) => Promise<void>) => {
      const p = await browser.context.newPage();
      if (before) await before(p);
      p.on("console", (msg) => {
        if (msg.type() === "error" || msg.type() === "warning") consoleLines.push({ type: msg.type(), text: msg.text() });
      });
      p.on("pageerror", (err) => pageErrors.push(String(err)));
      await p.goto(`${server.origin}/${page}${query ? `?${query}` : ""}`, { waitUntil: "load" });
      await p.waitForFunction(() => document.title === "ready", null, { timeout: 30_000 });
      return p;
    };
    return { net, origin: server.origin, context: browser.context, passed, open, console: consoleLines, pageErrors, stop };
  } catch (err) {
    await stop();
    throw err;
  }
}

// The whole interface (app.html on the fake shell) at 1440×960, with the state document `state`
// stored before its first load in this tab, once its splash has gone.
// `signer`, when given, answers the native signer's commands (the page's __e2eSigner).
export async function openSeededApp(bn: BrowserNet, state: unknown, signer?: (command: string, args: Record<string, unknown>) => Promise<unknown>): Promise<Page> {
  const page = await bn.open("app.html", "bridge=fake", async (p) => {
    await p.setViewportSize({ width: 1440, height: 960 });
    if (signer) await p.exposeFunction("__e2eSigner", signer);
    await p.addInitScript((seed) => {
      if (sessionStorage.getItem("seeded")) return;
      sessionStorage.setItem("seeded", "1");
      // Each page starts from this state alone: no PIN or lock left by an earlier case.
      localStorage.clear();
      localStorage.setItem("zelk_desktop_state_v1", JSON.stringify(seed));
    }, state);
  });
  await splashGone(page);
  return page;
}

// Waits until the interface has rendered and its start-up splash has given way: hidden, or
// already removed once its fade ended.
export async function splashGone(page: Page): Promise<void> {
  await page.waitForFunction(() => (document.getElementById("root")?.childElementCount ?? 0) > 0 && !document.querySelector(".splash-overlay.splash-visible"), null, { timeout: 30_000, polling: 50 });
}

// The names of the buttons shown as the browser's bare control (its outset border on a grey
// face) instead of in the interface's own styles: none, where every button is drawn.
export function bareButtons(page: Page): Promise<string[]> {
  return page.evaluate(() => [...document.querySelectorAll("button")].filter((b) => getComputedStyle(b).borderTopStyle === "outset").map((b) => b.getAttribute("aria-label") || b.textContent || ""));
}

// Full-page screenshots into `out`: `shot` as the page is, once its colour and size transitions
// have ended (a picture taken mid-change shows a button's text the colour of its face),
// `shotZhDark` the same view in Chinese and the dark appearance, after which the page goes back
// to English and light.
export function pageShots(out: string) {
  const shot = async (page: Page, name: string) => {
    mkdirSync(out, { recursive: true });
    await page.evaluate(() => {
      const running = document
        .getAnimations()
        .filter((a) => a instanceof CSSTransition)
        .map((a) => a.finished.catch(() => undefined));
      return Promise.race([Promise.all(running), new Promise((done) => setTimeout(done, 2_000))]);
    });
    await page.screenshot({ path: path.join(out, `${name}.png`), fullPage: true });
  };
  const look = async (page: Page, language: string, appearance: string) => {
    await page.evaluate(([l, a]) => window.__app.actions.mergeDesktop({ language: l, appearance: a } as never), [language, appearance] as const);
    await page.waitForTimeout(200);
  };
  const shotZhDark = async (page: Page, name: string) => {
    await look(page, "zh", "dark");
    await shot(page, `${name}-zh-dark`);
    await look(page, "en", "light");
  };
  return { shot, shotZhDark };
}

// On the wallet page, as a person does: a wallet named `name` imported from its private key.
export async function importWallet(page: Page, name: string, key: string): Promise<void> {
  await page.getByRole("navigation").getByRole("button", { name: "Wallet", exact: true }).click();
  await page.getByRole("textbox", { name: "Name" }).fill(name);
  await page.getByRole("textbox", { name: "Import a wallet" }).fill(key);
  await page.getByRole("button", { name: "Import", exact: true }).click();
  await page.getByRole("status").filter({ hasText: "Wallet imported" }).waitFor();
}
