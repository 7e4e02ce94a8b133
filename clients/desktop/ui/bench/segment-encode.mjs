// Benchmark of segment encoding: a 64 MiB stored segment encrypted (AES-256-GCM through
// WebCrypto) and encoded in the worker (Reed-Solomon 4+2 and the six shard hashes) in headless
// Chromium, against WebCrypto's AES-GCM over the same segment and SHA-256 over the same six
// shards in the same run. Prints both medians and their ratio (reference / ours; the goal is at
// least 0.5), and checks on the way that the worker's output is the page thread's own. With
// --check it only runs that check over a 4 MiB segment and exits 1 when the worker's shards or
// hashes differ from the page thread's or the page fell back (ctest desktop_ui_segment_worker).
// usage: node bench/segment-encode.mjs [--mib 64] [--rounds 5] [--check]

import { mkdtemp, rm } from "node:fs/promises";
import { cpus, loadavg, tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { build } from "vite";
import { launchBrowser, serveStatic } from "../test/pages/harness.mjs";

const TARGET_RATIO = 0.5;
const { values } = parseArgs({
  options: { mib: { type: "string", default: "64" }, rounds: { type: "string", default: "5" }, check: { type: "boolean", default: false } },
});
const mib = values.check ? 4 : Math.max(1, Number.parseInt(values.mib, 10) || 64);
const rounds = values.check ? 1 : Math.max(1, Number.parseInt(values.rounds, 10) || 5);

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const out = await mkdtemp(path.join(tmpdir(), "zelk-segment-bench-"));
await build({
  configFile: path.join(ui, "vite.config.ts"),
  root: path.join(ui, "bench/segment"),
  logLevel: "warn",
  build: { outDir: out, emptyOutDir: true },
});

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const server = await serveStatic(out);
const browser = await launchBrowser();
let failed = false;
try {
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${server.origin}/index.html`, { waitUntil: "load" });
  await page.waitForFunction(() => document.title === "ready", null, { timeout: 30_000 });
  const r = await page.evaluate(([m, n]) => window.segmentBench(m, n), [mib, rounds]);
  const ours = median(r.oursMs);
  const reference = median(r.referenceMs);
  const ratio = reference / ours;
  const mbs = (ms) => ((r.bytes / 1_048_576) / (ms / 1000)).toFixed(0);
  console.log(`segment: ${(r.bytes / 1_048_576).toFixed(0)} MiB stored, ${rounds} rounds`);
  console.log(`encode (encrypt + Reed-Solomon 4+2 + six shard hashes, worker): median ${ours.toFixed(1)} ms (${mbs(ours)} MiB/s)`);
  console.log(`reference (WebCrypto AES-GCM over the segment + SHA-256 over the six shards): median ${reference.toFixed(1)} ms (${mbs(reference)} MiB/s)`);
  console.log(`ratio reference/encode: ${ratio.toFixed(2)} (target at least ${TARGET_RATIO})`);
  console.log(`worker output equals the page thread's: ${r.workerEqualsSync}; fall-back warnings: ${r.warnings.length}`);
  console.log(`machine: load average ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`);
  if (!r.workerEqualsSync || r.warnings.length > 0 || errors.length > 0) {
    failed = true;
    console.log(`FAILED: ${[...r.warnings, ...errors].join("; ")}`);
  }
  if (ratio < TARGET_RATIO && !values.check) console.log("ratio: BELOW TARGET");
} finally {
  await browser.close();
  await server.close();
  await rm(out, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
