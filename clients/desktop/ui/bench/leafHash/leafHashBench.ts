// The page of bench/leaf-hash.mjs, run in Node: the leaf digests of one 16 MiB segment's six
// 4 MiB shards (6144 leaves of 4096 bytes) by each SHA-256 the interface can use, and whole
// shard hashes through merkle.ts as the engines call it. Before timing, both WebAssembly paths'
// digests are checked against node:crypto's over a table of lengths and leaf sizes, from an
// aligned view and from one that starts an odd byte into its buffer.
import { createHash } from "node:crypto";
import { loadavg } from "node:os";
import { sha256 } from "@noble/hashes/sha2";
import { type LeafHasher, createLeafHasher, leafHashPath } from "../../src/uploads/leafSha256";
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

// After one untimed run, so that each contender runs its optimised code (V8 compiles WebAssembly
// with a baseline compiler first and optimises the functions that turn out hot).
async function median(rounds: number, run: () => unknown): Promise<number> {
  await run();
  const times: number[] = [];
  for (let r = 0; r < rounds; r++) {
    const t = performance.now();
    await run();
    times.push(performance.now() - t);
  }
  return times.sort((a, b) => a - b)[Math.floor(rounds / 2)]!;
}

const hex = (b: Uint8Array) => Buffer.from(b).toString("hex");

// Lengths about the padding's edges (55, 56, 64 bytes), a million bytes, leaves of 4096 with a
// short last one, in leaves of each size.
const CHECKED_LENGTHS = [0, 1, 55, 56, 63, 64, 65, 119, 120, 4095, 4096, 4097, 4 * 4096 + 57, 1_048_576, 1_048_576 + 13];
const CHECKED_LEAF_SIZES = [55, 56, 64, 1000, 4096, 1_048_576];

// The lengths and leaf sizes whose digests differ from node:crypto's.
function checkAgainstNode(hasher: LeafHasher): string[] {
  const buffer = new Uint8Array(CHECKED_LENGTHS.at(-1)! + 1);
  for (let at = 0; at < buffer.length; at += 65_536) crypto.getRandomValues(buffer.subarray(at, Math.min(buffer.length, at + 65_536)));
  const wrong: string[] = [];
  for (const start of [0, 1])
    for (const length of CHECKED_LENGTHS)
      for (const size of CHECKED_LEAF_SIZES) {
        const data = buffer.subarray(start, start + length);
        let expected = "";
        for (let at = 0; at < Math.max(1, data.length); at += size)
          expected += createHash("sha256")
            .update(data.subarray(at, at + size))
            .digest("hex");
        if (hex(hasher.digests(data, size)) !== expected) wrong.push(`${length} bytes from offset ${start} in leaves of ${size}`);
      }
  return wrong;
}

export async function runLeafHashBench(rounds: number): Promise<number> {
  const all = shards();
  const simd = createLeafHasher(true);
  const scalar = createLeafHasher(false);
  const wrong = [...checkAgainstNode(simd).map((w) => `four lanes: ${w}`), ...checkAgainstNode(scalar).map((w) => `scalar: ${w}`)];
  for (const w of wrong) console.log(`digest differs from node:crypto's: ${w}`);
  const sameAsNode =
    wrong.length === 0 &&
    all.every(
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
  const mbPerS = (ms: number) => ((6 * SHARD_BYTES) / ms / 1000).toFixed(0).padStart(5);
  for (const [name, ms] of rows) console.log(`  ${name.padEnd(32)} ${ms.toFixed(1).padStart(7)} ms ${mbPerS(ms)} MB/s  (${(ms / ours).toFixed(2)} times the four lanes' time)`);
  const whole = await median(rounds, () => all.forEach((s) => shardHash(s)));
  const wholeAsync = await median(rounds, () => Promise.all(all.map((s) => shardHashAsync(s))));
  console.log(`whole shard hashes (leaves and parents, ${leafHashPath()}): shardHash ${whole.toFixed(1)} ms, shardHashAsync ${wholeAsync.toFixed(1)} ms`);
  console.log(`ratio WebCrypto/wasm SIMD: ${(rows[2]![1] / ours).toFixed(2)}; noble/wasm SIMD: ${(rows[3]![1] / ours).toFixed(2)}`);
  console.log(`wasm digests equal node:crypto's (${2 * CHECKED_LENGTHS.length * CHECKED_LEAF_SIZES.length} cases a path, and the segment's): ${sameAsNode}; load average ${loadavg()[0].toFixed(1)}`);
  return sameAsNode ? 0 : 1;
}
