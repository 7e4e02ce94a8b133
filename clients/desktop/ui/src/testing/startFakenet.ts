// Starts the fakenet program (the fake gateway, chain RPC and EVM RPC on loopback) for a test and
// reads the base URLs it prints. The program comes from ZELK_FAKENET (set by ctest), else from
// the build tree.
import { type ChildProcess, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export interface Fakenet {
  gateway: string;
  stop: () => Promise<void>;
}

export function fakenetBinary(): string | undefined {
  const given = process.env.ZELK_FAKENET;
  if (given) return given;
  const built = resolve(fileURLToPath(new URL(".", import.meta.url)), "../../../../../build/testing/fakenet/fakenet");
  return existsSync(built) ? built : undefined;
}

export async function startFakenet(state: unknown, deadlineMs = 20_000): Promise<Fakenet> {
  const dir = mkdtempSync(join(tmpdir(), "fakenet-ui-"));
  const statePath = join(dir, "state.json");
  writeFileSync(statePath, JSON.stringify(state));
  return spawnFakenet(["-state", statePath], dir, deadlineMs);
}

// A running fakenet program with the base URLs it printed.
export interface FakenetProcess extends Fakenet {
  urls: Map<string, string>;
}

// Starts fakenet on loopback with `args` after the listen flag; `dir` is removed when it stops.
export async function spawnFakenet(args: string[], dir: string, deadlineMs = 20_000): Promise<FakenetProcess> {
  const binary = fakenetBinary();
  if (!binary) throw new Error("fakenet program not found");
  const child: ChildProcess = spawn(binary, ["-listen", "127.0.0.1:0", ...args], { stdio: ["ignore", "pipe", "pipe"] });
  const urls = await new Promise<Map<string, string>>((resolveUrls, reject) => {
    const found = new Map<string, string>();
    let out = "";
    let err = "";
    const timer = setTimeout(() => reject(new Error(`fakenet did not start: ${err}`)), deadlineMs);
    child.stderr?.on("data", (d: Buffer) => (err += d.toString()));
    child.stdout?.on("data", (d: Buffer) => {
      out += d.toString();
      for (const line of out.split("\n")) {
        const [name, url] = line.trim().split(" ");
        if (name && url) found.set(name, url);
      }
      if (found.has("gateway") && found.has("chain-rpc") && found.has("evm-rpc")) {
        clearTimeout(timer);
        resolveUrls(found);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      rmSync(dir, { recursive: true, force: true });
      reject(new Error(`fakenet exited with ${code}: ${err}`));
    });
  });
  return {
    gateway: urls.get("gateway")!,
    urls,
    stop: () =>
      new Promise<void>((done) => {
        child.removeAllListeners("exit");
        child.on("exit", () => {
          rmSync(dir, { recursive: true, force: true });
          done();
        });
        child.kill("SIGTERM");
      }),
  };
}
