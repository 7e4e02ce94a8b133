// A lone miner for the intake reference, as bench/upload_load.sh runs one: the scripted fakenet
// (no chain) whose one intent assigns every given shard to this miner, and the miner with upload
// authorisation off and no registration, so what it measures is the miner's HTTP intake itself.
import type { ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { startFakenet } from "../../src/testing/startFakenet";
import { portForAChild } from "../../src/testing/freePort";
import { minerBinary, spawnMiner, stopChild } from "../../src/testing/startNodeNet";

const KEY = "0x" + "4c".repeat(32);

export interface PlannedShard {
  segmentId: number;
  shardIndex: number;
  shardHash: string;
  shardSize: number;
}

export interface IntakeMiner {
  url: string;
  stop: () => Promise<void>;
}

async function waitForStatus(url: string, child: ChildProcess, log: () => string): Promise<void> {
  const until = Date.now() + 30_000;
  for (;;) {
    const reply = await fetch(`${url}/status`).catch(() => null);
    if (reply?.ok) return;
    if (child.exitCode !== null || Date.now() > until) throw new Error(`intake miner did not start:\n${log()}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export async function startIntakeMiner(intentId: string, shards: readonly PlannedShard[]): Promise<IntakeMiner> {
  const miner = minerBinary();
  if (!miner) throw new Error("zelk-miner program not found");
  const address = privateKeyAddress(KEY).toLowerCase();
  const assignments = shards.map((s) => ({ miner_address: address, segment_id: s.segmentId, shard_index: s.shardIndex, shard_hash: s.shardHash, shard_size: s.shardSize }));
  const net = await startFakenet({
    chain_id: "zelk-testnet-v2",
    gateway: {
      miners: { [address]: { status: "active", stake_wei: "500000000000000000000" } },
      rewards: { [address]: { claimable_wei: "0" } },
      intents: { [intentId]: { intent_id: intentId, assignments } },
    },
  });
  const dir = mkdtempSync(join(tmpdir(), "intake-miner-"));
  const port = await portForAChild();
  const url = `http://127.0.0.1:${port}`;
  const args = [
    "-gateway",
    net.gateway,
    "-key-stdin",
    "-data",
    join(dir, "data"),
    "-addr",
    `127.0.0.1:${port}`,
    "-endpoint",
    url,
    "-upload-auth",
    "off",
    "-min-free-disk",
    "0",
    "-disk-reserve",
    "0",
    "-capacity",
    "100000000000",
    "-register=false",
  ];
  const { child, log } = spawnMiner(miner, args, dir, KEY);
  const stop = async () => {
    await stopChild(child);
    await net.stop();
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    await waitForStatus(url, child, log);
  } catch (err) {
    await stop();
    throw err;
  }
  return { url, stop };
}
