// Downloads of one stored file from three real miners: through the shard engine (`downloadFile`,
// in Node), through the desktop's native ranged path (bench/ranged_download_bench), and by
// plain curl of the same bytes. See bench/download-transfer.mjs for the command.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, openSync, closeSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { ChainApi } from "../../src/chain/chainApi";
import type { ShardCodec } from "../../src/downloads/codec";
import { downloadFile } from "../../src/downloads/downloadFile";
import type { ShardApi } from "../../src/downloads/shardFetch";
import { decodeShards } from "../../src/uploads/erasure";
import { merkleRoot, shardHashAsync } from "../../src/uploads/merkle";
import { fetchShardInWorkers, hashShardInWorkers, hashWorkerCount, resetShardHashPool } from "../../src/uploads/shardHashPool";
import type { FetchOnlyRequest } from "./fetchOnlyWorker";
import { installBenchWorker } from "./nodeWorker";
import { MIB, OWNER, fileBytes, fmt, mbps, sha256Hex, shardUrl, startTransferNet, storedPlan, type StoredPlan, timedUpload } from "./transferNet";

export interface DownloadBenchArgs {
  mib: number;
  segmentMib: number;
  blockInterval: string;
  rounds: number;
  // Also through the shard engine in headless Chromium (bench/download/), --rounds times.
  chromium?: boolean;
}

// The shard engine in headless Chromium: the benchmark's page built by Vite (the interface's
// own build, so the shard workers are the page's), served from loopback, `rounds` downloads of
// the stored file one after another, each with its time and SHA-256, each followed by the same
// data shards through the page's fetch alone (`fetchOnly`: what Chromium's own fetch moves). The
// page reaches the miners across origins, as the desktop's page does (their shard route allows
// any origin).
interface ChromiumRound {
  ms: number;
  sha256: string;
  fetchOnlyMs: number;
}

async function chromiumDownloads(plan: StoredPlan, gatewayUrl: string, rounds: number): Promise<ChromiumRound[]> {
  const ui = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");
  const { build } = await import("vite");
  const { launchBrowser, serveStatic } = await import("../../test/pages/harness.mjs");
  const out = mkdtempSync(join(tmpdir(), "zelk-download-bench-"));
  await build({ configFile: join(ui, "vite.config.ts"), root: join(ui, "bench/download"), logLevel: "warn", build: { outDir: out, emptyOutDir: true } });
  const server = await serveStatic(out);
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    const errors: string[] = [];
    page.on("pageerror", (e: Error) => errors.push(String(e)));
    await page.goto(`${server.origin}/index.html`, { waitUntil: "load" });
    await page.waitForFunction(() => document.title === "ready", null, { timeout: 30_000 });
    const runs: ChromiumRound[] = [];
    const urls = dataShardUrls(plan);
    for (let r = 0; r < rounds; r++) {
      const engine = await page.evaluate(
        ([manifest, intentId, gateway]) =>
          (window as unknown as { shardDownload(m: unknown, i: string, g: string): Promise<{ ms: number; sha256: string }> }).shardDownload(manifest, intentId, gateway),
        [plan.manifestPlan, plan.intentId, gatewayUrl] as const,
      );
      const alone = await page.evaluate(([list, parallel]) => (window as unknown as { fetchOnly(u: string[], p: number): Promise<{ ms: number; bytes: number }> }).fetchOnly(list, parallel), [
        urls,
        4 * plan.dataShards,
      ] as const);
      runs.push({ ms: engine.ms, sha256: engine.sha256, fetchOnlyMs: alone.ms });
    }
    if (errors.length > 0) throw new Error(`the benchmark's page failed: ${errors.join("; ")}`);
    return runs;
  } finally {
    await browser.close();
    await server.close();
    rmSync(out, { recursive: true, force: true });
  }
}

// Processor time of every thread of this process (the engine's workers too) since `from`, in ms.
function cpuMsSince(from: NodeJS.CpuUsage): number {
  const used = process.cpuUsage(from);
  return (used.user + used.system) / 1000;
}

// The codec the page binds the engine to: the upload side's shard hash, Merkle root and decoder.
const CODEC: ShardCodec = { shardHash: (d) => shardHashAsync(d), hashShard: hashShardInWorkers, fetchShard: fetchShardInWorkers, merkleRoot, decodeShards };

function rangedBinary(): string | undefined {
  const given = process.env.ZELK_RANGED_BENCH;
  if (given) return given;
  const built = resolve(fileURLToPath(new URL(".", import.meta.url)), "../../../../../build/bench/ranged_download_bench");
  return existsSync(built) ? built : undefined;
}

// Runs a program to its end: its standard output, or a throw with its standard error.
function run(program: string, argv: string[], stdoutToNull = false): Promise<{ out: string; ms: number }> {
  return new Promise((done, fail) => {
    const sink = stdoutToNull ? openSync("/dev/null", "w") : "pipe";
    const t0 = performance.now();
    const child = spawn(program, argv, { stdio: ["ignore", sink, "pipe"] });
    let out = "";
    let err = "";
    child.stdout?.on("data", (d: Buffer) => (out += d.toString()));
    child.stderr?.on("data", (d: Buffer) => (err += d.toString()));
    child.once("error", fail);
    child.once("exit", (code) => {
      const ms = performance.now() - t0;
      if (typeof sink === "number") closeSync(sink);
      if (code === 0) done({ out, ms });
      else fail(new Error(`${program} exited with ${code}: ${err}`));
    });
  });
}

// The element at the median of `values` ordered by `key` (the lower one of an even count).
function medianBy<T>(values: readonly T[], key: (value: T) => number): T {
  const sorted = [...values].sort((a, b) => key(a) - key(b));
  return sorted[Math.floor((sorted.length - 1) / 2)]!;
}

// One round of the shard engine: its time and processor time, whether its bytes were the file's,
// the Blob made of them after, and the three curl processes run right after it.
interface EngineRound {
  ms: number;
  cpuMs: number;
  ok: boolean;
  blobMs: number;
  curlThreeMs: number;
}

// One curl process fetching the URLs one after another (one connection per miner, kept alive),
// the bytes to /dev/null.
const curl = (urls: string[]) => run("curl", ["-sSf", ...urls], true);

// Three curl processes at once, one per miner, each fetching the data shards that miner holds;
// the time until the last one is done.
async function curlThreeOf(plan: StoredPlan, miners: readonly { url: string }[]): Promise<number> {
  const t0 = performance.now();
  await Promise.all(miners.map((m) => curl(dataShardUrls(plan, m.url))));
  return performance.now() - t0;
}

function dataShardUrls(plan: StoredPlan, onlyEndpoint?: string): string[] {
  const urls: string[] = [];
  for (let s = 0; s < plan.shardHashes.length; s++) {
    for (let r = 0; r < plan.dataShards; r++) {
      const endpoint = plan.endpoints[s]![r]!;
      if (onlyEndpoint === undefined || endpoint === onlyEndpoint) urls.push(shardUrl(endpoint, plan.shardHashes[s]![r]!, plan.intentId));
    }
  }
  return urls;
}

// The data shards' bytes: the file's bytes with the last segment's padding.
function dataShardBytes(plan: StoredPlan): number {
  let total = 0;
  for (let s = 0; s < plan.shardHashes.length; s++) {
    const length = Math.min(plan.segmentSize, plan.fileSize - s * plan.segmentSize);
    total += Math.ceil(length / plan.dataShards) * plan.dataShards;
  }
  return total;
}

interface RangedResult {
  status: string;
  error: string;
  ms: number;
  transferMs?: number;
  bytes: number;
  sha256: string;
  gatewayFetchMs: number;
  verifyMs: number;
  curlWriteMs?: number;
  curlFsyncMs?: number;
  diskWriteMs?: number;
  rounds?: { ms: number; transferMs?: number; cpuMs?: number; minorFaults?: number; curlWriteMs?: number; curlFsyncMs?: number; diskWriteMs?: number }[];
}

async function rangedDownload(plan: StoredPlan, dir: string, rounds: number): Promise<RangedResult> {
  const binary = rangedBinary();
  if (!binary) throw new Error("ranged_download_bench not found: build it (cmake --build build --target ranged_download_bench) or set ZELK_RANGED_BENCH");
  const job = join(dir, "ranged-job.json");
  const segments = plan.shardHashes.map((hashes, s) => hashes.slice(0, plan.dataShards).map((h, r) => shardUrl(plan.endpoints[s]![r]!, h, plan.intentId)));
  writeFileSync(
    job,
    JSON.stringify({
      intentId: plan.intentId,
      fileName: plan.fileName,
      fileSize: plan.fileSize,
      segmentSize: plan.segmentSize,
      fileRoot: plan.fileRoot,
      segmentRoots: plan.segmentRoots,
      dataShards: plan.dataShards,
      dataShardUrls: segments,
      workDir: join(dir, "ranged"),
      rounds,
    }),
  );
  const { out } = await run(binary, [job]);
  const last = out.trim().split("\n").pop() ?? "{}";
  return JSON.parse(last) as RangedResult;
}

// The same data shards fetched by `threads` worker threads of their own (the engine's shard
// workers' count), `parallel` at a time, nothing hashed, the bytes handed back to this thread as
// the engine's workers hand them: with `client` "fetch" through the gateway client's reader on
// Node's fetch, as the engine's workers fetch; with "http" through Node's http module. The time
// and the processor time of every thread, in ms.
async function fetchInWorkers(jobs: { base: string; path: string }[], threads: number, parallel: number, client: FetchOnlyRequest["client"]): Promise<{ ms: number; cpuMs: number }> {
  const workers = Array.from({ length: threads }, () => new Worker(new URL("./fetchOnlyWorker.ts", import.meta.url), { type: "module" }));
  const waiting = new Map<number, { done: () => void; fail: (e: Error) => void }>();
  for (const w of workers) {
    w.addEventListener("message", (event: MessageEvent<{ id: number; error?: string }>) => {
      const { id, error } = event.data;
      const wait = waiting.get(id);
      waiting.delete(id);
      if (error !== undefined) wait?.fail(new Error(error));
      else wait?.done();
    });
  }
  const one = (id: number) =>
    new Promise<void>((done, fail) => {
      waiting.set(id, { done, fail });
      workers[id % threads]!.postMessage({ id, ...jobs[id]!, client } satisfies FetchOnlyRequest);
    });
  const cpu0 = process.cpuUsage();
  const t0 = performance.now();
  let next = 0;
  try {
    await Promise.all(
      Array.from({ length: parallel }, async () => {
        while (next < jobs.length) await one(next++);
      }),
    );
    return { ms: performance.now() - t0, cpuMs: cpuMsSince(cpu0) };
  } finally {
    for (const w of workers) w.terminate();
  }
}

export async function runDownloadBench(args: DownloadBenchArgs): Promise<number> {
  installBenchWorker();
  const size = args.mib * MIB;
  const data = fileBytes(size, 48);
  const want = sha256Hex(data);
  console.log(`download-transfer: a ${args.mib} MiB public file uploaded by the upload engine (4+2 shards) to three zelk-miner daemons on loopback, fakenet node mode`);
  const net = await startTransferNet(args.blockInterval);
  const dir = mkdtempSync(join(tmpdir(), "download-transfer-"));
  let failed = false;
  try {
    const up = await timedUpload(net.gateway, data, "transfer-bench.bin", args.segmentMib, false);
    const plan = await storedPlan(net, up.result.intentId, "transfer-bench.bin", 4, 2);
    const shardBytes = dataShardBytes(plan);
    console.log(`  uploaded in ${fmt(up.totalMs / 1000, 2)} s: intent ${plan.intentId}, segment size ${plan.segmentSize / MIB} MiB, ${plan.shardHashes.length} segments`);

    // Every shard once, untimed, so each path finds the miners equally warm (page cache, the
    // miner's integrity-check records).
    await curl(plan.shardHashes.flatMap((hashes, s) => hashes.map((h, r) => shardUrl(plan.endpoints[s]![r]!, h, plan.intentId))));

    const gateway = new ChainApi(net.gateway);
    const shardApi: ShardApi = {
      getManifest: async () => ({ plan: plan.manifestPlan }),
      downloadShard: (endpoint, hash, intentId, signal) => gateway.downloadShard(endpoint, hash, intentId, signal),
      downloadBlock: (endpoint, id, signal) => gateway.downloadBlock(endpoint, id, signal),
      shardLocation: (endpoint, hash, intentId) => gateway.shardLocation(endpoint, hash, intentId),
    };
    const curlThreeMs = () => curlThreeOf(plan, net.miners);
    let parityAsked = 0;
    const onShard = (r: { shard: number }) => void (r.shard >= plan.dataShards && parityAsked++);
    // Each round a download as a person's starts (the shard workers started by it), then the
    // three curl processes at once: the round's ratio is against the curl run right after it.
    const engineRounds: EngineRound[] = [];
    for (let r = 0; r < args.rounds; r++) {
      resetShardHashPool();
      const cpu0 = process.cpuUsage();
      const t0 = performance.now();
      const engine = await downloadFile(shardApi, plan.intentId, OWNER, { codec: CODEC, allowLocalEndpoints: true, onShard });
      const ms = performance.now() - t0;
      const cpuMs = cpuMsSince(cpu0);
      const ok = sha256Hex(engine.parts) === want;
      // What the browser road then does with the parts: one Blob of them, saved.
      const blobStart = performance.now();
      const blob = new Blob(engine.parts as Uint8Array<ArrayBuffer>[]);
      const blobMs = performance.now() - blobStart;
      if (blob.size !== size) throw new Error(`the Blob of the parts holds ${blob.size} bytes, not ${size}`);
      engineRounds.push({ ms, cpuMs, ok, blobMs, curlThreeMs: await curlThreeMs() });
    }
    const engineRound = medianBy(engineRounds, (r) => r.ms);
    const { ms: engineMs, cpuMs: engineCpuMs, blobMs } = engineRound;
    const engineOk = engineRounds.every((r) => r.ok);

    // The same data shards through the gateway client alone, as many at a time as the engine
    // has in flight (four segments' data shards), neither hashed nor decoded: what the page's
    // HTTP client itself moves.
    const jobs = plan.shardHashes.flatMap((hashes, s) => hashes.slice(0, plan.dataShards).map((h, r) => ({ endpoint: plan.endpoints[s]![r]!, hash: h })));
    const fetchCpu0 = process.cpuUsage();
    const fetchStart = performance.now();
    let nextJob = 0;
    await Promise.all(
      Array.from({ length: 4 * plan.dataShards }, async () => {
        while (nextJob < jobs.length) {
          const job = jobs[nextJob++]!;
          await gateway.downloadShard(job.endpoint, job.hash, plan.intentId);
        }
      }),
    );
    const fetchOnlyMs = performance.now() - fetchStart;
    const fetchOnlyCpuMs = cpuMsSince(fetchCpu0);
    // The same in the engine's number of threads, with Node's fetch and with its http module.
    const threads = hashWorkerCount();
    const located = jobs.map((j) => gateway.shardLocation(j.endpoint, j.hash, plan.intentId));
    const fetchThreads = await fetchInWorkers(located, threads, 4 * plan.dataShards, "fetch");
    const httpThreads = await fetchInWorkers(located, threads, 4 * plan.dataShards, "http");

    const inChromium = args.chromium ? await chromiumDownloads(plan, net.gateway, args.rounds) : [];

    const ranged = await rangedDownload(plan, dir, args.rounds);
    const rangedOk = ranged.status === "completed" && ranged.sha256 === want;

    const one = await curl(dataShardUrls(plan));
    const parallelMs = await curlThreeMs();

    const curlOne = mbps(shardBytes, one.ms);
    const curlThree = mbps(shardBytes, parallelMs);
    const engineRate = mbps(size, engineMs);
    const engineRatios = engineRounds.map((r) => mbps(size, r.ms) / mbps(shardBytes, r.curlThreeMs));
    const rangedRate = mbps(size, ranged.ms);
    const line = (label: string, ms: number, rate: number, note: string) => console.log(`  ${label.padEnd(14)} ${fmt(ms / 1000, 2).padStart(7)} s ${fmt(rate).padStart(8)} MB/s   ${note}`);
    line(
      "shard engine",
      engineMs,
      engineRate,
      `the median of ${engineRounds.length} (${engineRounds.map((r) => fmt(r.ms / 1000, 2)).join(", ")} s), each started with fresh shard workers; downloadFile: each segment's four data shards fetched (parity only for a failed or late one: ${parityAsked} parity fetches), the next segments' while one is checked, fetched and hashed in workers, the file handed back as the segments' parts (a Blob of them, as the browser road saves it, took ${fmt(blobMs / 1000, 2)} s after); ${fmt(engineCpuMs / 1000, 2)} s of processor time in all threads (sha256 ${engineOk ? "matches" : "DIFFERS"})`,
    );
    line(
      "client only",
      fetchOnlyMs,
      mbps(size, fetchOnlyMs),
      `the gateway client's downloadShard of the same data shards, ${4 * plan.dataShards} at a time, nothing checked: the page's HTTP client alone; ${fmt(fetchOnlyCpuMs / 1000, 2)} s of processor time`,
    );
    line(
      "fetch threads",
      fetchThreads.ms,
      mbps(size, fetchThreads.ms),
      `the same data shards through the gateway client's reader in ${threads} worker threads (the engine's shard workers' count), ${4 * plan.dataShards} at a time, nothing hashed, the bytes handed back: Node's fetch on the engine's threads; ${fmt(fetchThreads.cpuMs / 1000, 2)} s of processor time`,
    );
    line(
      "http threads",
      httpThreads.ms,
      mbps(size, httpThreads.ms),
      `the same in the same threads through Node's http module (a keep-alive agent) instead of its fetch; ${fmt(httpThreads.cpuMs / 1000, 2)} s of processor time`,
    );
    line(
      "ranged native",
      ranged.ms,
      rangedRate,
      `RangedDownloads::Start: 8 MiB ranges 4 at a time from a loopback gateway stand-in sending them with sendfile from a memory file of the segments joined from their data shards on the miners; the last range written at ${fmt((ranged.transferMs ?? NaN) / 1000, 2)} s, then the completion (flush, the segments not yet checked, the move; the whole segment-root check alone takes ${fmt(ranged.verifyMs / 1000, 2)} s) (${ranged.status}${ranged.error ? ": " + ranged.error : ""}; sha256 ${rangedOk ? "matches" : "DIFFERS"})`,
    );
    line(
      "curl",
      one.ms,
      curlOne,
      `one curl process, the ${dataShardUrls(plan).length} data shards (the file's bytes${shardBytes > size ? " and padding" : ""}) one after another from the miner holding each, to /dev/null`,
    );
    line("curl x3", parallelMs, curlThree, "three curl processes at once, one per miner, each fetching the data shards that miner holds");
    console.log(
      `  ratio shard engine / curl: ${fmt(engineRate / curlOne, 3)}   / curl x3: ${fmt(engineRate / curlThree, 3)}   / client only: ${fmt(engineRate / mbps(size, fetchOnlyMs), 3)} (processor time ${fmt(engineCpuMs / fetchOnlyCpuMs, 2)} x the client's)`,
    );
    console.log(
      `  ratio shard engine / curl x3, each round against the three curl processes run right after it: ${engineRatios.map((r) => fmt(r, 3)).join(", ")}; the median ${fmt(
        medianBy(engineRatios, (r) => r),
        3,
      )}`,
    );
    console.log(
      `  ratio shard engine / fetch threads: ${fmt(fetchThreads.ms / engineMs, 3)} (processor time ${fmt(engineCpuMs / fetchThreads.cpuMs, 2)} x theirs)   fetch threads / curl x3: ${fmt(mbps(size, fetchThreads.ms) / curlThree, 3)}   http threads / curl x3: ${fmt(mbps(size, httpThreads.ms) / curlThree, 3)} (processor time of fetch ${fmt(fetchThreads.cpuMs / httpThreads.cpuMs, 2)} x http's)`,
    );
    let chromiumOk = true;
    if (inChromium.length > 0) {
      chromiumOk = inChromium.every((r) => r.sha256 === want);
      const sorted = [...inChromium].sort((a, b) => a.ms - b.ms);
      const median = sorted[Math.floor((sorted.length - 1) / 2)]!;
      line(
        "in Chromium",
        median.ms,
        mbps(size, median.ms),
        `the shard engine in headless Chromium, the median of ${inChromium.length} (${inChromium.map((r) => fmt(r.ms / 1000, 2)).join(", ")} s): the page's fetch and shard workers, as the desktop's page runs it (sha256 ${chromiumOk ? "matches" : "DIFFERS"})`,
      );
      const alone = [...inChromium].sort((a, b) => a.fetchOnlyMs - b.fetchOnlyMs)[Math.floor((inChromium.length - 1) / 2)]!.fetchOnlyMs;
      line(
        "Chromium fetch",
        alone,
        mbps(size, alone),
        `the page's fetch alone, the same data shards ${4 * plan.dataShards} at a time, each body read whole and dropped (nothing hashed or copied), after each engine round; the median of ${inChromium.length} (${inChromium.map((r) => fmt(r.fetchOnlyMs / 1000, 2)).join(", ")} s)`,
      );
      console.log(
        `  ratio shard engine in Chromium / curl: ${fmt(mbps(size, median.ms) / curlOne, 3)}   / curl x3: ${fmt(mbps(size, median.ms) / curlThree, 3)}   / the page's fetch alone: ${fmt(alone / median.ms, 3)}; the page's fetch alone / curl x3: ${fmt(mbps(size, alone) / curlThree, 3)}`,
      );
    }
    console.log(
      `  ratio ranged native / curl: ${fmt(rangedRate / curlOne, 3)}   / curl x3: ${fmt(rangedRate / curlThree, 3)}   (the stand-in fetched every segment from the miners in ${fmt(ranged.gatewayFetchMs / 1000, 2)} s before the timing)`,
    );
    if (ranged.rounds && ranged.rounds.length > 1) {
      const each = ranged.rounds.map(
        (r) =>
          `${fmt(r.ms / 1000, 2)} [${fmt((r.transferMs ?? NaN) / 1000, 2)}; ${fmt((r.cpuMs ?? NaN) / 1000, 2)} s, ${r.minorFaults ?? "?"} faults] / ${r.curlWriteMs !== undefined ? `${fmt(r.curlWriteMs / 1000, 2)} [${fmt((r.curlFsyncMs ?? NaN) / 1000, 2)}] = ${fmt(r.curlWriteMs / r.ms, 3)}` : "no reference"} / disk ${r.diskWriteMs !== undefined ? `${fmt(r.diskWriteMs / 1000, 2)} = ${fmt(r.diskWriteMs / r.ms, 3)}` : "no reference"}`,
      );
      console.log(
        `  ranged rounds (native s [last range written s; processor time, page faults] / curl writing and fsyncing s [the fsync s] = ratio / the disk alone s = ratio; the order turned round each round): ${each.join(", ")}; the median round above`,
      );
    }
    if (ranged.curlWriteMs !== undefined) {
      console.log(
        `  ratio ranged native / curl writing the file from the stand-in and fsyncing it (${fmt(ranged.curlWriteMs / 1000, 2)} s): ${fmt(ranged.curlWriteMs / ranged.ms, 3)}${ranged.rounds && ranged.rounds.length > 1 ? " (the median of the rounds)" : ""}`,
      );
    }
    const diskRatios = (ranged.rounds ?? [])
      .filter((r) => r.diskWriteMs !== undefined)
      .map((r) => r.diskWriteMs! / r.ms)
      .sort((a, b) => a - b);
    if (diskRatios.length > 0) {
      console.log(
        `  ratio ranged native / the disk alone (the same bytes written from memory in 8 MiB pieces, each sent to the disk at once, and fsynced: what any download to this disk takes at the least): ${fmt(diskRatios[Math.floor(diskRatios.length / 2)]!, 3)} (the median of the rounds; 1 is the disk's bound)`,
      );
    }
    failed = !engineOk || !rangedOk || !chromiumOk;
    if (failed) console.log("FAILED: a download's bytes differ from the uploaded file's");
  } finally {
    await net.stop();
    rmSync(dir, { recursive: true, force: true });
  }
  return failed ? 1 : 0;
}
