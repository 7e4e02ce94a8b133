// Benchmark of the production bundle: its size (raw and gzip, per asset kind) and
// the time from navigation to first render (the first element inside #root) in
// headless Chromium over loopback, median and best of several loads after one
// warm-up load. usage: node bench/bundle-and-first-render.mjs [--dist dist] [--runs 9]

import { readdir, readFile } from "node:fs/promises";
import { cpus, loadavg } from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";
import { gzipSync } from "node:zlib";
import { FIRST_RENDER_PROBE, launchBrowser, serveStatic } from "../test/pages/harness.mjs";

const FIRST_RENDER_BUDGET_MS = 500;
const { values } = parseArgs({
  options: { dist: { type: "string", default: "dist" }, runs: { type: "string", default: "9" } },
});
const dist = path.resolve(values.dist);
const runs = Math.max(1, Number.parseInt(values.runs, 10) || 9);

async function files(dir) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await files(full)));
    else out.push(full);
  }
  return out;
}

const sizes = {};
for (const file of await files(dist)) {
  const kind = path.extname(file).slice(1) || "other";
  const body = await readFile(file);
  const entry = (sizes[kind] ??= { files: 0, raw: 0, gzip: 0 });
  entry.files += 1;
  entry.raw += body.length;
  entry.gzip += gzipSync(body, { level: 9 }).length;
}
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
let scriptAndStyle = 0;
for (const [kind, s] of Object.entries(sizes).sort()) {
  console.log(`bundle ${kind}: ${s.files} file(s), ${kb(s.raw)} raw, ${kb(s.gzip)} gzip`);
  if (kind === "js" || kind === "css" || kind === "html") scriptAndStyle += s.gzip;
}
console.log(`bundle html+js+css gzip: ${kb(scriptAndStyle)}`);

const server = await serveStatic(dist);
const browser = await launchBrowser();
try {
  await browser.context.addInitScript(FIRST_RENDER_PROBE);
  const times = [];
  for (let i = 0; i <= runs; i++) {
    const page = await browser.context.newPage();
    await page.goto(`${server.origin}/index.html?bridge=fake`, { waitUntil: "load" });
    await page.waitForFunction(() => window.__firstRenderMs !== undefined, null, { timeout: 30_000 });
    const ms = await page.evaluate(() => window.__firstRenderMs);
    await page.close();
    if (i > 0) times.push(ms); // the first load warms the browser's own caches and processes
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(
    `first render: median ${median.toFixed(1)} ms, best ${times[0].toFixed(1)} ms, worst ${times[times.length - 1].toFixed(1)} ms over ${times.length} loads (budget ${FIRST_RENDER_BUDGET_MS} ms)`,
  );
  console.log(`machine: load average ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`);
  if (median > FIRST_RENDER_BUDGET_MS) console.log("first render: OVER BUDGET");
} finally {
  await browser.close();
  await server.close();
}
