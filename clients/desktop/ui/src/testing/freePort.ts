// Loopback ports for the servers and programs tests start: a server listens on 127.0.0.1 port 0
// and says which port it got; a program that must know its port before it listens (the miner
// registers its endpoint) gets one reserved for it by `portForAChild`.
import { type ChildProcess, spawn } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { type Server, createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

// Starts `server` on 127.0.0.1 with a port the system picks, and answers that port.
export function listenOnLoopback(server: Server): Promise<number> {
  return new Promise((done, fail) => {
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      server.off("error", fail);
      const address = server.address();
      if (typeof address === "object" && address) done(address.port);
      else fail(new Error("no port"));
    });
  });
}

// The ports handed out to children: below the system's range for port 0 and outgoing
// connections, or above it when too little room is left below (as the native tests do, so both
// share one set of reservations).
function reservableRange(): [number, number] {
  let lo = 32768;
  let hi = 60999;
  try {
    const [a, b] = readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/).map(Number);
    if (Number.isInteger(a) && Number.isInteger(b)) [lo, hi] = [a!, b!];
  } catch {
    // No such file: the kernel's defaults.
  }
  return lo - 1 >= 12000 ? [10000, lo - 1] : [hi + 1, 65535];
}

// Whether `port` can be listened on at `host` now ("::1" counts as free on a machine without it).
function binds(port: number, host: string): Promise<boolean> {
  return new Promise((done) => {
    const server = createServer();
    server.once("error", (err: NodeJS.ErrnoException) => done(host === "::1" && err.code === "EADDRNOTAVAIL"));
    server.listen({ port, host, exclusive: true }, () => server.close(() => done(true)));
  });
}

// Takes the lock on `file` in a small child that holds it while its input stays open, that is
// for the rest of this process's life: answers the child, or undefined when another process has
// the lock. The lock is the one the native tests take on the same files (flock).
function lockFile(file: string): Promise<ChildProcess | undefined> {
  return new Promise((done) => {
    const child = spawn("flock", ["-x", "-n", file, "-c", "echo locked; exec cat >/dev/null"], {
      stdio: ["pipe", "pipe", "ignore"],
    });
    let out = "";
    child.stdout!.on("data", (chunk: Buffer) => {
      out += chunk.toString();
      if (out.includes("locked")) {
        child.stdout!.destroy();
        (child.stdin as unknown as { unref(): void }).unref();
        child.unref();
        done(child);
      }
    });
    child.once("error", () => done(undefined));
    child.once("exit", () => done(undefined));
  });
}

// The reservations this process holds, by port.
const held = new Map<number, ChildProcess>();

// A port for a program a test starts that must be told its port before it listens, free on
// 127.0.0.1 and, where the machine has it, on [::1]. It lies outside the range the system hands
// out for port 0 and outgoing connections, so no other listener or connection gets it by
// chance, and it stays reserved against every other test process that asks for one (native or
// web) until this process ends, so a child stopped and started again on it finds it free.
export async function portForAChild(): Promise<number> {
  const [first, last] = reservableRange();
  const dir = join(tmpdir(), "zelk-test-ports");
  mkdirSync(dir, { recursive: true, mode: 0o777 });
  const count = last - first + 1;
  const start = Math.floor(Math.random() * count);
  for (let i = 0; i < count; i++) {
    const port = first + ((start + i) % count);
    if (held.has(port)) continue;
    const lock = await lockFile(join(dir, String(port)));
    if (!lock) continue;
    if (!(await binds(port, "127.0.0.1")) || !(await binds(port, "::1"))) {
      lock.kill();
      continue;
    }
    held.set(port, lock);
    return port;
  }
  throw new Error("no loopback port left to reserve");
}
