// The page of bench/leaf-hash.mjs, run in Node: the leaf digests of one 16 MiB segment's six
// 4 MiB shards (6144 leaves of 4096 bytes) by each SHA-256 the interface can use, and whole
// shard hashes through merkle.ts as the engines call it.
import { createHash } from "node:crypto";
import { loadavg } from "node:os";
import { sha256 } from "@noble/hashes/sha2";
import { createLeafHasher, leafHashPath } from "../../src/uploads/leafSha256";
import { shardHash, shardHashAsync } from "../../src/uploads/merkle";

const LEAF = 4096;
const SHARD_BYTES = 4 * 1_048_576;

function shards(): Uint8Array[] {
  return Array.from({ length: 6 }, (_, s) => {
    const shard = new Uint8Array(SHARD_BYTES);
    for (let at = 0; at < shard.length; at += 65_536) crypto.getRandomValues(shard.subarray(at, at + 65_536));
    shard[0] = s;
    return shard;
  });
}

function pieces(shard: Uint8Array): Uint8Array[] {
  const out: Uint8Array[] = [];
  for (let at = 0; at < shard.length; at += LEAF) out.push(shard.subarray(at, at + LEAF));
  return out;
}

async function median(rounds: number, run: () => unknown): Promise<number> {
  const times: number[] = [];
  for (let r = 0; r < rounds; r++) {
    const t = performance.now();
    await run();
    times.push(performance.now() - t);
  }
  return times.sort((a, b) => a - b)[Math.floor(rounds / 2)]!;
}

export async function runLeafHashBench(rounds: number): Promise<number> {
  const all = shards();
  const simd = createLeafHasher(true);
  const scalar = createLeafHasher(false);
  const hex = (b: Uint8Array) => Buffer.from(b).toString("hex");
  const sameAsNode = all.every(
    (s) =>
      hex(simd.digests(s, LEAF)) ===
      pieces(s)
        .map((p) => createHash("sha256").update(p).digest("hex"))
        .join(""),
  );
  const rows: [string, number][] = [
    ["wasm SIMD (4 lanes)", await median(rounds, () => all.forEach((s) => simd.digests(s, LEAF)))],
    ["wasm scalar", await median(rounds, () => all.forEach((s) => scalar.digests(s, LEAF)))],
    ["WebCrypto, one digest per leaf", await median(rounds, () => Promise.all(all.flatMap((s) => pieces(s).map((p) => crypto.subtle.digest("SHA-256", p)))))],
    ["noble", await median(rounds, () => all.forEach((s) => pieces(s).forEach((p) => sha256(p))))],
    ["node:crypto (reference)", await median(rounds, () => all.forEach((s) => pieces(s).forEach((p) => createHash("sha256").update(p).digest())))],
  ];
  const ours = rows[0]![1];
  console.log(`leaf digests of one 16 MiB segment's six shards (${(6 * SHARD_BYTES) / LEAF} leaves of ${LEAF} bytes), median of ${rounds}:`);
  for (const [name, ms] of rows) console.log(`  ${name.padEnd(32)} ${ms.toFixed(1).padStart(7)} ms  (${(ms / ours).toFixed(2)} times the four lanes' time)`);
  const whole = await median(rounds, () => all.forEach((s) => shardHash(s)));
  const wholeAsync = await median(rounds, () => Promise.all(all.map((s) => shardHashAsync(s))));
  console.log(`whole shard hashes (leaves and parents, ${leafHashPath()}): shardHash ${whole.toFixed(1)} ms, shardHashAsync ${wholeAsync.toFixed(1)} ms`);
  console.log(`ratio WebCrypto/wasm SIMD: ${(rows[2]![1] / ours).toFixed(2)}; noble/wasm SIMD: ${(rows[3]![1] / ours).toFixed(2)}`);
  console.log(`wasm digests equal node:crypto's: ${sameAsNode}; load average ${loadavg()[0].toFixed(1)}`);
  return sameAsNode ? 0 : 1;
}
