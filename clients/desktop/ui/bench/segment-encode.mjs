// Benchmark of segment encoding: a 64 MiB stored segment encrypted (AES-256-GCM through
// WebCrypto) and encoded in the worker (Reed-Solomon 4+2 and the six shard hashes) in headless
// Chromium, against WebCrypto's AES-GCM over the same segment and SHA-256 over the same six
// shards in the same run. Prints both medians and their ratio (reference / ours; the goal is at
// least 0.5), and checks on the way that the worker's output is the page thread's own. With
// --check it only runs that check over a 4 MiB segment and exits 1 when the worker's shards or
// hashes differ from the page thread's or the page fell back (ctest desktop_ui_segment_worker).
// Every response carries the desktop's content policy, as its asset server sends it: the page and
// a worker must hash with the WebAssembly SHA-256 under it, and (with --check) fall back to the
// platform's under the same policy without 'wasm-unsafe-eval'.
// usage: node bench/segment-encode.mjs [--mib 64] [--rounds 5] [--check]

import { mkdtemp, rm } from "node:fs/promises";
import { cpus, loadavg, tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { build } from "vite";
import { desktopContentPolicy, launchBrowser, serveStatic } from "../test/pages/harness.mjs";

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
const browser = await launchBrowser();
const policy = await desktopContentPolicy();

// The page served with `header` as every response's policy, as the desktop serves it: the
// benchmark's result and which SHA-256 the shard hashes took on the page and in a worker.
// The servers close after the browser, which keeps their connections open until it ends.
const servers = [];
async function runUnder(header, m, n) {
  const server = await serveStatic(out, { "content-security-policy": header });
  servers.push(server);
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${server.origin}/index.html`, { waitUntil: "load" });
  await page.waitForFunction(() => document.title === "ready", null, { timeout: 30_000 });
  const paths = await page.evaluate(() => window.leafPaths());
  const r = await page.evaluate(([a, b]) => window.segmentBench(a, b), [m, n]);
  await page.close();
  return { r, paths, errors };
}

let failed = false;
try {
  const { r, paths, errors } = await runUnder(policy, mib, rounds);
  const ours = median(r.oursMs);
  const reference = median(r.referenceMs);
  const ratio = reference / ours;
  const mbs = (ms) => ((r.bytes / 1_048_576) / (ms / 1000)).toFixed(0);
  console.log(`segment: ${(r.bytes / 1_048_576).toFixed(0)} MiB stored, ${rounds} rounds`);
  console.log(`encode (encrypt + Reed-Solomon 4+2 + six shard hashes, worker): median ${ours.toFixed(1)} ms (${mbs(ours)} MiB/s)`);
  console.log(`reference (WebCrypto AES-GCM over the segment + SHA-256 over the six shards): median ${reference.toFixed(1)} ms (${mbs(reference)} MiB/s)`);
  console.log(`ratio reference/encode: ${ratio.toFixed(2)} (target at least ${TARGET_RATIO})`);
  console.log(`worker output equals the page thread's: ${r.workerEqualsSync}; fall-back warnings: ${r.warnings.length}`);
  console.log(`shard hashes' SHA-256 under the desktop's policy: page ${paths.page}, worker ${paths.worker}`);
  const problems = [...r.warnings, ...errors];
  if (!r.workerEqualsSync) problems.push("the worker's output differs from the page thread's");
  if (paths.page !== "wasm-simd" || paths.worker !== "wasm-simd") problems.push("the shard hashes did not take the WebAssembly SHA-256");
  if (values.check) {
    // Under a policy that refuses WebAssembly both fall back to the platform's and the script's
    // SHA-256, with the same output.
    const refused = await runUnder(policy.replace(" 'wasm-unsafe-eval'", ""), mib, 1);
    console.log(`without 'wasm-unsafe-eval': page ${refused.paths.page}, worker ${refused.paths.worker}; worker output equals the page thread's: ${refused.r.workerEqualsSync}`);
    problems.push(...refused.r.warnings, ...refused.errors);
    if (!refused.r.workerEqualsSync) problems.push("without WebAssembly the worker's output differs from the page thread's");
    if (refused.paths.page !== "script" || refused.paths.worker !== "script") problems.push("a policy without 'wasm-unsafe-eval' did not refuse WebAssembly");
  }
  console.log(`machine: load average ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`);
  if (problems.length > 0) {
    failed = true;
    console.log(`FAILED: ${problems.join("; ")}`);
  }
  if (ratio < TARGET_RATIO && !values.check) console.log("ratio: BELOW TARGET");
} finally {
  await browser.close();
  for (const server of servers) await server.close();
  await rm(out, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
