// A stored file as the network holds it, for download tests: its stored segments cut into
// shards, the plan the gateway publishes, and a fake fetch that serves the manifest and each
// shard from its assigned miner on loopback.
import { ChainApi } from "../src/chain/chainApi";
import { fakeFetch, json, type FakeFetch, type Step } from "../src/testing/fakeFetch";
import { encodeShards, merkleRoot, shardHash } from "./segmentCodec";

export const GATEWAY = "http://127.0.0.1:1317";
export const INTENT = "ab".repeat(32);
export const minerUrl = (shard: number) => `http://127.0.0.1:${9100 + shard}`;
export const shardUrl = (endpoint: string, hash: string) => `${endpoint}/shards/${hash}.bin?intent=${INTENT}`;

export interface StoredFile {
  plan: Record<string, unknown>;
  shards: Uint8Array[][];
  hashes: string[][];
  net: FakeFetch;
  api: ChainApi;
  // The signal each URL was last fetched with.
  signals: Map<string, AbortSignal | null | undefined>;
  // Serves every shard from its miner, unless a step is given for it.
  serve(overrides?: Record<string, Step>): void;
}

export function body(bytes: Uint8Array): Step {
  return { status: 200, body: new Uint8Array(bytes), headers: { "content-type": "application/octet-stream" } };
}

// `segments` are the stored segment bytes; `extra` is merged into the plan.
export function storedFile(segments: Uint8Array[], fileSize: number, segmentSize: number, extra: Record<string, unknown> = {}): StoredFile {
  const shards = segments.map((s) => encodeShards(s));
  const hashes = shards.map((list) => list.map(shardHash));
  const segmentRoots = hashes.map(merkleRoot);
  const plan: Record<string, unknown> = {
    segments: hashes.map((h, i) => ({ segment_id: i, shard_hashes: h, segment_root: segmentRoots[i] })),
    segment_roots: segmentRoots,
    file_root: merkleRoot(segmentRoots),
    assignments: hashes.flatMap((h, i) => h.map((hash, r) => ({ segment_id: i, shard_index: r, shard_hash: hash, endpoint: minerUrl(r) }))),
    receipts: [],
    erasure: { data_shards: 4, parity_shards: 2 },
    file_size: fileSize,
    segment_size: segmentSize,
    file_name: "report.bin",
    ...extra,
  };
  const net = fakeFetch();
  const signals = new Map<string, AbortSignal | null | undefined>();
  const api = new ChainApi(GATEWAY, {
    fetchImpl: (url, init) => {
      signals.set(url, init.signal);
      return net.fetch(url, init);
    },
  });
  const file: StoredFile = {
    plan,
    shards,
    hashes,
    net,
    api,
    signals,
    serve(overrides = {}) {
      net.script(`${GATEWAY}/manifests/${INTENT}`, json(200, { plan: file.plan }));
      shards.forEach((list, i) =>
        list.forEach((bytes, r) => {
          const url = shardUrl(minerUrl(r), hashes[i]![r]!);
          net.script(url, overrides[url] ?? body(bytes));
        }),
      );
    },
  };
  return file;
}

export function shardCalls(net: FakeFetch): string[] {
  return net.calls.map((c) => c.url).filter((u) => u.includes("/shards/"));
}

// Parity shards that answer only after the data shards, so that the data shards are the ones
// won (the test decoder needs them).
export function slowParity(file: StoredFile): Record<string, Step> {
  return Object.fromEntries(file.hashes.flatMap((h, i) => [4, 5].map((r) => [shardUrl(minerUrl(r), h[r]!), { ...body(file.shards[i]![r]!), delayMs: 5_000 }])));
}
