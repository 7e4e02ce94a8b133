// Starts fakenet in its node mode (the chain application's modules behind the fake node) with a
// genesis that funds the given accounts, then real zelk-miner daemons against it, each with its
// own key (handed over on standard input), data folder and loopback port; every miner registers
// with the storage module in the node's first blocks. The miner program comes from ZELK_MINER
// (set by ctest), else from the build tree.
import { type ChildProcess, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { privateKeyAddress } from "../chain/tx/keys";
import { portForAChild } from "./freePort";
import { type FakenetProcess, spawnFakenet } from "./startFakenet";

export function minerBinary(): string | undefined {
  const given = process.env.ZELK_MINER;
  if (given) return given;
  const built = resolve(fileURLToPath(new URL(".", import.meta.url)), "../../../../../build/cmd/zelk-miner/zelk-miner");
  return existsSync(built) ? built : undefined;
}

export interface NodeMiner {
  address: string;
  url: string;
  // The miner's data folder (its shard store lies inside).
  dataDir: string;
  log: () => string;
  // Ends this miner alone (the network's stop ends the rest).
  stop: () => Promise<void>;
}

export interface NodeNet {
  gateway: string;
  chainRpc: string;
  miners: NodeMiner[];
  stop: () => Promise<void>;
}

// Enough for the miner's stake of 500 OST and its fees, in wei.
const MINER_FUNDS = "10000000000000000000000000";

function sleep(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

export function stopChild(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((done) => {
    child.once("exit", () => done());
    child.kill("SIGTERM");
  });
}

// Waits until the gateway lists every miner as active in the storage registry and every miner
// answers its /status (with `p2p`, one that names its peer id and libp2p addresses).
async function waitForRegistry(gateway: string, miners: NodeMiner[], deadlineMs: number, p2p: boolean): Promise<void> {
  const until = Date.now() + deadlineMs;
  const pending = new Set(miners.map((m) => m.address.toLowerCase()));
  while (pending.size > 0) {
    for (const m of miners) {
      const address = m.address.toLowerCase();
      if (!pending.has(address)) continue;
      const reply = await fetch(`${gateway}/miners/${address}`).catch(() => null);
      if (!reply?.ok) continue;
      const record = (await reply.json()) as { status?: string };
      if (record.status !== "active") continue;
      const status = await fetch(`${m.url}/status`).catch(() => null);
      if (!status?.ok) continue;
      const peer = (await status.json()) as { peer_id?: string; peer_addrs?: string[] | null };
      if (!p2p || (peer.peer_id && (peer.peer_addrs ?? []).length > 0)) pending.delete(address);
    }
    if (pending.size === 0) return;
    if (Date.now() > until) {
      const logs = miners.filter((m) => pending.has(m.address.toLowerCase())).map((m) => `${m.address}:\n${m.log()}`);
      throw new Error(`miners not registered in time:\n${logs.join("\n")}`);
    }
    await sleep(200);
  }
}

// Starts the miner program with `args`, its key on standard input and its home folders under
// `home` (the miner's volume locks live there, never on this machine's volumes); `log` gives
// what it printed so far.
export function spawnMiner(binary: string, args: string[], home: string, key: string): { child: ChildProcess; log: () => string } {
  const env = { ...process.env, HOME: join(home, "home"), ProgramData: join(home, "programdata") };
  const child = spawn(binary, args, { stdio: ["pipe", "pipe", "pipe"], env });
  let log = "";
  child.stdout?.on("data", (d: Buffer) => (log += d.toString()));
  child.stderr?.on("data", (d: Buffer) => (log += d.toString()));
  child.stdin?.end(`${key}\n`);
  return { child, log: () => log };
}

export interface NodeNetOptions {
  // Accounts the genesis funds: 0x addresses to wei amounts.
  accounts: Record<string, string>;
  minerKeys: string[];
  blockInterval?: string;
  deadlineMs?: number;
  // Each miner also serves shards over libp2p on a loopback TCP port of its own.
  p2p?: boolean;
  // The host each miner registers in its endpoint (by position; loopback where none is given):
  // it still listens on loopback, the chain only lists another address.
  endpointHosts?: string[];
  // Module states merged over the node's defaults (the genesis file's "app_state").
  appState?: Record<string, unknown>;
}

export async function startNodeNet(options: NodeNetOptions): Promise<NodeNet> {
  const miner = minerBinary();
  if (!miner) throw new Error("zelk-miner program not found");
  const deadlineMs = options.deadlineMs ?? 30_000;
  const dir = mkdtempSync(join(tmpdir(), "fakenet-node-ui-"));
  const funded = { ...options.accounts };
  for (const key of options.minerKeys) funded[privateKeyAddress(key)] = MINER_FUNDS;
  const genesis = {
    chain_id: "zelk-testnet-v2",
    accounts: Object.entries(funded).map(([address, amount]) => ({ address, coins: [{ denom: "wei", amount }] })),
    ...(options.appState ? { app_state: options.appState } : {}),
  };
  const genesisPath = join(dir, "genesis.json");
  writeFileSync(genesisPath, JSON.stringify(genesis));
  // The fakenet program removes the folder when it stops; the miners stop before it.
  const net: FakenetProcess = await spawnFakenet(["-node", "-genesis", genesisPath, "-block-interval", options.blockInterval ?? "200ms"], dir, deadlineMs);
  const chainRpc = net.urls.get("chain-rpc")!;
  const children: ChildProcess[] = [];
  const miners: NodeMiner[] = [];
  const stop = async () => {
    await Promise.all(children.map(stopChild));
    await net.stop();
  };
  try {
    for (const [i, key] of options.minerKeys.entries()) {
      const port = await portForAChild();
      const url = `http://127.0.0.1:${port}`;
      const endpoint = `http://${options.endpointHosts?.[i] ?? "127.0.0.1"}:${port}`;
      const home = join(dir, `miner-${i}`);
      mkdirSync(home, { recursive: true });
      const args = [
        "-gateway",
        net.gateway,
        "-chain-rpc",
        chainRpc,
        "-key-stdin",
        "-data",
        join(home, "data"),
        "-addr",
        `127.0.0.1:${port}`,
        "-endpoint",
        endpoint,
        "-upload-auth",
        "enforce",
        "-min-free-disk",
        "0",
        // A reserve of its own size: the default (a tenth of the capacity, up to 20 GiB) refuses
        // every shard on a machine whose shared disk holds less free than that.
        "-disk-reserve",
        "1073741824",
        "-capacity",
        "400000000000",
      ];
      if (options.p2p) args.push("-p2p-listen", "/ip4/127.0.0.1/tcp/0");
      // The miner's volume locks live in its own folder, never on this machine's volumes.
      const { child, log } = spawnMiner(miner, args, home, key);
      children.push(child);
      miners.push({ address: privateKeyAddress(key), url, dataDir: join(home, "data"), log, stop: () => stopChild(child) });
    }
    await waitForRegistry(net.gateway, miners, deadlineMs, options.p2p === true);
  } catch (err) {
    await stop();
    throw err;
  }
  return { gateway: net.gateway, chainRpc, miners, stop };
}
