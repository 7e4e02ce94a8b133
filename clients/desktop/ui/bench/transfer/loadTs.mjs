// Loads a TypeScript module of the interface in Node through Vite's SSR loader (the interface's
// own dependency), so a benchmark runs the engine's sources as they are, without a build.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

// Runs `run(module)` with the module at `file` (relative to the interface's folder) and closes
// the loader after it; the process's exit status is what `run` gives (1 on a throw).
export async function withTsModule(file, run) {
  const server = await createServer({
    configFile: false,
    root: ui,
    logLevel: "warn",
    appType: "custom",
    // No websocket: its fixed port would clash with any other Vite server on the machine.
    server: { middlewareMode: true, hmr: false, ws: false, watch: null },
    optimizeDeps: { noDiscovery: true, include: [] },
  });
  let status = 1;
  try {
    status = await run(await server.ssrLoadModule(file));
  } catch (err) {
    console.error(err instanceof Error ? (err.stack ?? err.message) : String(err));
  } finally {
    await server.close();
  }
  process.exit(status);
}
