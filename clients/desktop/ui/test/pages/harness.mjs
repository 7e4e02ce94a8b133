// Shared by the page checks and the benchmark: a loopback static server for a built
// interface and Debian's chromium driven by playwright-core, started with a fresh
// profile and every background service that would reach the network switched off.

import { createServer } from "node:http";
import { mkdtemp, readFile, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.ZELK_CHROMIUM || "/usr/bin/chromium";

const CHROMIUM_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"];

// The environment of the browser: the test's own, and when ZELK_CHROMIUM_PRELOAD names the
// library that keeps Chromium from watching the machine's network (test/pages/no_netlink.c, built
// with the tests), that library preloaded, so that interfaces coming and going on the host
// cancel none of the page's requests.
function chromiumEnv() {
  const preload = process.env.ZELK_CHROMIUM_PRELOAD;
  if (!preload) return process.env;
  const before = process.env.LD_PRELOAD;
  return { ...process.env, LD_PRELOAD: before ? `${preload}:${before}` : preload };
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".json": "application/json",
  ".ico": "image/x-icon",
};

// Serves `root` on 127.0.0.1 at a free port, with `headers` added to every file's response.
// Only GET and HEAD; a path that resolves outside the root, or names no file, is 404.
export async function serveStatic(root, headers = {}) {
  const base = path.resolve(root);
  const server = createServer(async (req, res) => {
    try {
      if (req.method !== "GET" && req.method !== "HEAD") {
        res.writeHead(405).end();
        return;
      }
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      let rel = decodeURIComponent(url.pathname);
      if (rel.endsWith("/")) rel += "index.html";
      const file = path.resolve(base, "." + rel);
      if (file !== base && !file.startsWith(base + path.sep)) {
        res.writeHead(404).end();
        return;
      }
      const info = await stat(file).catch(() => null);
      if (!info || !info.isFile()) {
        res.writeHead(404).end();
        return;
      }
      const body = await readFile(file);
      res.writeHead(200, {
        "content-type": TYPES[path.extname(file)] ?? "application/octet-stream",
        "cache-control": "no-store",
        ...headers,
      });
      res.end(req.method === "HEAD" ? undefined : body);
    } catch {
      if (!res.headersSent) res.writeHead(500);
      res.end();
    }
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

// A browser context on a fresh profile folder, removed again by close().
export async function launchBrowser(options = {}) {
  const profile = await mkdtemp(path.join(tmpdir(), "zelk-ui-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    env: chromiumEnv(),
    viewport: { width: 1280, height: 800 },
    locale: "en-US",
    ...options,
  });
  return {
    context,
    close: async () => {
      await context.close().catch(() => {});
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// True for requests that stay on this machine: the served origin, data: and blob:.
export function staysLocal(url, origin) {
  if (url.startsWith("data:") || url.startsWith("blob:")) return true;
  try {
    const u = new URL(url);
    return u.origin === origin;
  } catch {
    return false;
  }
}

// Installed before any page script: records the time from navigation start to the
// first element rendered into #root (performance.now() counts from navigation start; the entry
// page's own splash, there before the script runs, is not one), and whether the splash was
// showing then.
export const FIRST_RENDER_PROBE = `(() => {
  const mark = () => {
    const root = document.getElementById("root");
    const rendered = root && root.firstElementChild && !root.firstElementChild.hasAttribute("data-entry-splash");
    if (rendered && window.__firstRenderMs === undefined) {
      window.__firstRenderMs = performance.now();
      window.__splashAtFirstRender = !!document.querySelector(".splash-overlay.splash-visible");
      return true;
    }
    return false;
  };
  const observer = new MutationObserver(() => { if (mark()) observer.disconnect(); });
  observer.observe(document, { childList: true, subtree: true });
})();`;

// Installed before any page script: records the time from navigation start to the overview's
// first paint (the task after the animation frame that follows the overview's insertion into
// the document) as __overviewPaintMs, and the same moment on the wall clock (milliseconds since
// 1970) as __overviewPaintWallMs.
export const OVERVIEW_PAINT_PROBE = `(() => {
  const seen = () => document.querySelector("[data-testid=overview]") !== null;
  const painted = () => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      window.__overviewPaintMs = performance.now();
      window.__overviewPaintWallMs = performance.timeOrigin + window.__overviewPaintMs;
    };
    requestAnimationFrame(() => channel.port2.postMessage(0));
  };
  const observer = new MutationObserver(() => {
    if (seen()) {
      observer.disconnect();
      painted();
    }
  });
  observer.observe(document, { childList: true, subtree: true });
})();`;

// The content security policy the desktop's asset server sends with every response (the
// window's base policy of clients/desktop/src/config/content_policy.cc, its string literal's
// pieces joined), so that a page and its workers run here under the policy they get there.
export async function desktopContentPolicy() {
  const source = await readFile(path.join(path.dirname(fileURLToPath(import.meta.url)), "../../../src/config/content_policy.cc"), "utf8");
  const literal = /kPolicy =([\s\S]*?");/.exec(source)?.[1];
  const pieces = literal ? [...literal.matchAll(/"([^"]*)"/g)].map((m) => m[1]) : [];
  if (pieces.length === 0) throw new Error("no policy in content_policy.cc");
  return pieces.join("");
}
