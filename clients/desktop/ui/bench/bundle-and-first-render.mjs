// Benchmark of the production bundle in headless Chromium over loopback: its size (raw and gzip,
// per asset kind), what the first frame needs (every file the page fetched before the overview
// was first painted, gzip-compressed one by one as a server would send them; fonts, which come
// compressed already, apart), and the time from navigation to the first element rendered into
// #root and to the overview's first paint; median and best of several loads after one warm-up
// load. The overview's paint is taken in the task after the animation frame that follows the
// overview's insertion, as the page can see it.
// usage: node bench/bundle-and-first-render.mjs [--dist dist] [--runs 9] [--locale en|zh]

import { readdir, readFile } from "node:fs/promises";
import { cpus, loadavg } from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";
import { gzipSync } from "node:zlib";
import { FIRST_RENDER_PROBE, OVERVIEW_PAINT_PROBE, launchBrowser, serveStatic } from "../test/pages/harness.mjs";

const FIRST_RENDER_BUDGET_MS = 500;
const FIRST_FRAME_BUDGET_KIB = 150;
const { values } = parseArgs({
  options: {
    dist: { type: "string", default: "dist" },
    runs: { type: "string", default: "9" },
    locale: { type: "string", default: "en" },
  },
});
const dist = path.resolve(values.dist);
const runs = Math.max(1, Number.parseInt(values.runs, 10) || 9);
const locale = values.locale === "zh" ? "zh" : "en";

async function files(dir) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await files(full)));
    else out.push(full);
  }
  return out;
}

const gzipOf = new Map();
const sizes = {};
for (const file of await files(dist)) {
  const kind = path.extname(file).slice(1) || "other";
  const body = await readFile(file);
  const gzip = kind === "woff2" ? body.length : gzipSync(body, { level: 9 }).length;
  gzipOf.set(path.relative(dist, file), { raw: body.length, gzip, kind });
  const entry = (sizes[kind] ??= { files: 0, raw: 0, gzip: 0 });
  entry.files += 1;
  entry.raw += body.length;
  entry.gzip += gzip;
}
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
let scriptAndStyle = 0;
for (const [kind, s] of Object.entries(sizes).sort()) {
  console.log(`bundle ${kind}: ${s.files} file(s), ${kb(s.raw)} raw, ${kb(s.gzip)} gzip`);
  if (kind === "js" || kind === "css" || kind === "html") scriptAndStyle += s.gzip;
}
console.log(`bundle html+js+css gzip: ${kb(scriptAndStyle)}`);

// In place of the desktop shell, a channel that answers every command with nothing, so that the
// loads fetch what the page fetches in the window (the fake shell of "?bridge=fake" is a chunk
// of its own, and a large one).
const QUIET_SHELL = `window.__ZELK_IPC__ = { invoke: async () => null, transformCallback: (() => { let n = 0; return () => ++n; })() };`;

// The stored state the loads start from: a wallet, the language asked for.
const STATE = JSON.stringify({
  language: locale,
  wallets: [{ id: "w1", name: "Main Wallet", address: "0x00000000000000000000000000000000000000a1", privateKey: "", createdAt: 1 }],
  selectedWalletId: "w1",
});

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const server = await serveStatic(dist);
const browser = await launchBrowser();
try {
  await browser.context.addInitScript(`localStorage.setItem("zelk_desktop_state_v1", ${JSON.stringify(STATE)});`);
  await browser.context.addInitScript(QUIET_SHELL);
  await browser.context.addInitScript(FIRST_RENDER_PROBE);
  await browser.context.addInitScript(OVERVIEW_PAINT_PROBE);
  const renders = [];
  const paints = [];
  let needed = null;
  for (let i = 0; i <= runs; i++) {
    const page = await browser.context.newPage();
    await page.goto(`${server.origin}/index.html`, { waitUntil: "commit" });
    await page.waitForFunction(() => window.__overviewPaintMs !== undefined, null, { timeout: 30_000 });
    // What was asked for before the overview's paint, by the page's own resource timing.
    const { render, paint, fetched } = await page.evaluate(() => ({
      render: window.__firstRenderMs,
      paint: window.__overviewPaintMs,
      fetched: [
        "/index.html",
        ...performance
          .getEntriesByType("resource")
          .filter((e) => e.startTime < window.__overviewPaintMs)
          .map((e) => new URL(e.name).pathname),
      ],
    }));
    fetched.forEach((name, i) => (fetched[i] = name.replace(/^\//, "")));
    await page.close();
    if (i === 0) continue; // the first load warms the browser's own caches and processes
    renders.push(render);
    paints.push(paint);
    needed ??= fetched;
  }
  const parts = { code: 0, fonts: 0, files: 0 };
  for (const name of needed ?? []) {
    const file = gzipOf.get(name);
    if (!file) continue;
    parts.files += 1;
    if (file.kind === "woff2") parts.fonts += file.gzip;
    else parts.code += file.gzip;
  }
  console.log(
    `first frame (${locale}): ${parts.files} file(s); html+js+css+texts ${kb(parts.code)} gzip (budget ${FIRST_FRAME_BUDGET_KIB} KiB), fonts ${kb(parts.fonts)} more: ${(needed ?? []).filter((n) => gzipOf.has(n)).join(" ")}`,
  );
  if (parts.code > FIRST_FRAME_BUDGET_KIB * 1024) console.log("first frame: OVER BUDGET");
  for (const [what, times] of [
    ["first render", renders],
    ["overview first paint", paints],
  ]) {
    const sorted = [...times].sort((a, b) => a - b);
    console.log(
      `${what}: median ${median(times).toFixed(1)} ms, best ${sorted[0].toFixed(1)} ms, worst ${sorted[sorted.length - 1].toFixed(1)} ms over ${times.length} loads (budget ${FIRST_RENDER_BUDGET_MS} ms)`,
    );
  }
  console.log(`machine: load average ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`);
  if (median(paints) > FIRST_RENDER_BUDGET_MS) console.log("overview first paint: OVER BUDGET");
} finally {
  await browser.close();
  await server.close();
}
