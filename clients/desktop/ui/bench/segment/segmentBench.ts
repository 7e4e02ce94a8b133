// The page of the segment encoding benchmark (bench/segment-encode.mjs): one segment encrypted
// on the page and encoded in the worker (Reed-Solomon 4+2 and the six shard hashes), against
// WebCrypto's AES-GCM over the segment and SHA-256 over the same six shards, in the same run.
import { encodeSegmentSync } from "../../src/uploads/segmentEncode";
import { encodeSegment } from "../../src/uploads/segmentEncoder";
import { encryptSegment, initialSegmentChain, keyHashHex, segmentPlanHashHex } from "../../src/uploads/segmentCrypto";
import { leafPaths } from "../../test/leafPaths";

interface BenchResult {
  bytes: number;
  oursMs: number[];
  referenceMs: number[];
  workerEqualsSync: boolean;
  warnings: string[];
}

function randomFill(bytes: Uint8Array): void {
  for (let at = 0; at < bytes.length; at += 65_536) crypto.getRandomValues(bytes.subarray(at, Math.min(at + 65_536, bytes.length)));
}

async function run(mib: number, rounds: number): Promise<BenchResult> {
  const warnings: string[] = [];
  const warn = console.warn;
  console.warn = (...args: unknown[]) => {
    warnings.push(args.map(String).join(" "));
    warn(...args);
  };
  const plain = new Uint8Array(mib * 1_048_576 - 16);
  randomFill(plain);
  const dataKey = crypto.getRandomValues(new Uint8Array(32));
  const nonceBase = crypto.getRandomValues(new Uint8Array(32));
  const keyHash = await keyHashHex(dataKey);
  const planHash = await segmentPlanHashHex(keyHash, nonceBase, plain.length, plain.length, 1);
  const aesKey = await crypto.subtle.importKey("raw", dataKey, "AES-GCM", false, ["encrypt"]);
  const iv = crypto.getRandomValues(new Uint8Array(12));

  // Correctness in the real browser first: the worker's shards and hashes are the page's own.
  const stored0 = await encryptSegment(plain, dataKey, nonceBase, keyHash, 0, planHash, initialSegmentChain());
  const viaWorker = await encodeSegment({ data: stored0, dataShards: 4, parityShards: 2 });
  const viaSync = encodeSegmentSync({ data: stored0, dataShards: 4, parityShards: 2 });
  const sameBytes = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((v, i) => v === b[i]);
  const workerEqualsSync = viaWorker.hashes.join() === viaSync.hashes.join() && viaWorker.shards.length === 6 && viaWorker.shards.every((s, i) => sameBytes(s, viaSync.shards[i]!));
  const shards = viaSync.shards;

  const oursMs: number[] = [];
  const referenceMs: number[] = [];
  for (let r = 0; r < rounds; r++) {
    let t = performance.now();
    const stored = await encryptSegment(plain, dataKey, nonceBase, keyHash, 0, planHash, initialSegmentChain());
    const result = await encodeSegment({ data: stored, dataShards: 4, parityShards: 2 });
    if (result.hashes.length !== 6) throw new Error("no hashes");
    oursMs.push(performance.now() - t);

    t = performance.now();
    await crypto.subtle.encrypt({ name: "AES-GCM", iv, tagLength: 128 }, aesKey, plain);
    await Promise.all(shards.map((s) => crypto.subtle.digest("SHA-256", s)));
    referenceMs.push(performance.now() - t);
  }
  console.warn = warn;
  return { bytes: plain.length + 16, oursMs, referenceMs, workerEqualsSync, warnings };
}

Object.assign(window, { segmentBench: run, leafPaths });
document.title = "ready";
