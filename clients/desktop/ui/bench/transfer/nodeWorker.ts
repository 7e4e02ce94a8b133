// The browser's module Worker for the benchmarks, over Node's worker_threads: the worker's
// TypeScript entry (and what it imports) bundled once by esbuild, the interface's own build
// dependency, and run in a worker thread whose `self` speaks the browser's message interface.
// Installed only where the platform has no Worker, so the engines take their real worker
// paths in Node as they do in the page.
import { mkdtempSync, rmSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Worker as ThreadWorker } from "node:worker_threads";
import { buildSync } from "esbuild";

// `self` in the worker thread: onmessage and postMessage over the thread's parent port.
const PRELUDE = `import { parentPort as __port } from "node:worker_threads";
const __scope = { onmessage: null, postMessage: (m, t) => __port.postMessage(m, t ?? []) };
__port.on("message", (data) => __scope.onmessage?.({ data }));
globalThis.self = __scope;`;

const bundles = new Map<string, string>();
let dir: string | undefined;

function bundled(entry: string): string {
  const kept = bundles.get(entry);
  if (kept) return kept;
  dir ??= mkdtempSync(join(tmpdir(), "bench-workers-"));
  const out = join(dir, `worker-${bundles.size}.mjs`);
  buildSync({ entryPoints: [entry], bundle: true, format: "esm", platform: "node", target: "node20", outfile: out, banner: { js: PRELUDE }, logLevel: "error" });
  bundles.set(entry, out);
  return out;
}

// An idle thread does not keep the process alive; one with requests unanswered does (each
// request of the engines' workers gets one reply), or the process could end while the run
// waits for a reply and nothing else is pending.
class BenchWorker extends EventTarget {
  private readonly thread: ThreadWorker;
  private unanswered = 0;

  constructor(url: URL | string) {
    super();
    const entry = fileURLToPath(typeof url === "string" ? new URL(url) : url);
    this.thread = new ThreadWorker(pathToFileURL(bundled(entry)));
    this.thread.on("message", (data: unknown) => {
      if (this.unanswered > 0 && --this.unanswered === 0) this.thread.unref();
      this.dispatchEvent(new MessageEvent("message", { data }));
    });
    this.thread.on("error", () => {
      this.unanswered = 0;
      this.thread.unref();
      this.dispatchEvent(new Event("error"));
    });
    this.thread.unref();
  }

  postMessage(message: unknown, transfer: Transferable[] = []): void {
    this.thread.postMessage(message, transfer as ArrayBuffer[]);
    if (this.unanswered++ === 0) this.thread.ref();
  }

  terminate(): void {
    void this.thread.terminate();
  }
}

// The engines' workers (and the download benchmark's fetch-only one), bundled before any timing: a page loads its workers' scripts as built, so
// the bundling is the benchmark's own cost, not the engine's (the first worker of a run paid about
// 0.13 s for it).
const ENGINE_WORKERS = ["../../src/uploads/segmentWorker.ts", "../../src/uploads/shardHashWorker.ts", "../../src/uploads/signatureWorker.ts", "./fetchOnlyWorker.ts"];

// The bundles are removed when the process exits.
export function installBenchWorker(): void {
  const g = globalThis as { Worker?: unknown; navigator?: unknown };
  // The engines size their worker pools by the cores the page's navigator reports; a runtime
  // without one reports the cores as a browser would.
  if (typeof g.navigator === "undefined") g.navigator = { hardwareConcurrency: availableParallelism() };
  if (typeof g.Worker !== "undefined") return;
  g.Worker = BenchWorker;
  process.once("exit", () => {
    if (dir) rmSync(dir, { recursive: true, force: true });
  });
  for (const entry of ENGINE_WORKERS) bundled(fileURLToPath(new URL(entry, import.meta.url)));
}
