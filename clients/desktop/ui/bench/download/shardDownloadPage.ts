// The page of the download benchmark's browser row (bench/transfer_bench.sh download
// --chromium): one stored file through the shard engine (`downloadFile`) in headless Chromium,
// bound as the desktop's page binds it: each data shard fetched from its miner and hashed in the
// shard workers, the file handed back as its segments' parts. Answers the time and the file's SHA-256.
import { ChainApi } from "../../src/chain/chainApi";
import type { ShardCodec } from "../../src/downloads/codec";
import { downloadFile } from "../../src/downloads/downloadFile";
import type { ShardApi } from "../../src/downloads/shardFetch";
import { bytesToHexString } from "../../src/encoding/hex";
import { decodeShards } from "../../src/uploads/erasure";
import { merkleRoot, shardHashAsync } from "../../src/uploads/merkle";
import { fetchShardInWorkers, hashShardInWorkers } from "../../src/uploads/shardHashPool";

const CODEC: ShardCodec = { shardHash: (d) => shardHashAsync(d), hashShard: hashShardInWorkers, fetchShard: fetchShardInWorkers, merkleRoot, decodeShards };

async function shardDownload(manifestPlan: unknown, intentId: string, gatewayUrl: string): Promise<{ ms: number; sha256: string; bytes: number }> {
  const gateway = new ChainApi(gatewayUrl);
  const api: ShardApi = {
    getManifest: async () => ({ plan: manifestPlan }),
    downloadShard: (endpoint, hash, id, signal) => gateway.downloadShard(endpoint, hash, id, signal),
    downloadBlock: (endpoint, id, signal) => gateway.downloadBlock(endpoint, id, signal),
    shardLocation: (endpoint, hash, id) => gateway.shardLocation(endpoint, hash, id),
  };
  const t0 = performance.now();
  const { parts } = await downloadFile(api, intentId, "", { codec: CODEC, allowLocalEndpoints: true });
  const ms = performance.now() - t0;
  // The parts as the browser road saves them: one Blob.
  const whole = await new Blob(parts as Uint8Array<ArrayBuffer>[]).arrayBuffer();
  const sha256 = bytesToHexString(new Uint8Array(await crypto.subtle.digest("SHA-256", whole)));
  return { ms, sha256, bytes: whole.byteLength };
}

// The same data shards through the page's fetch alone, `parallel` at a time (as many as the
// engine has in flight), each body read whole and dropped: neither hashed nor copied into a file.
async function fetchOnly(urls: string[], parallel: number): Promise<{ ms: number; bytes: number }> {
  const t0 = performance.now();
  let next = 0;
  let bytes = 0;
  await Promise.all(
    Array.from({ length: parallel }, async () => {
      while (next < urls.length) {
        const response = await fetch(urls[next++]!);
        if (!response.ok) throw new Error(`${response.url}: ${response.status}`);
        bytes += (await response.arrayBuffer()).byteLength;
      }
    }),
  );
  return { ms: performance.now() - t0, bytes };
}

Object.assign(window, { shardDownload, fetchOnly });
document.title = "ready";
