// Fetching one shard: each source under its own time limit, only bytes whose shard hash is the
// plan's count, and the first verified source of a shard wins.
import type { ShardCodec, ShardLocation } from "./codec";
import { strip0x } from "./planFields";
import type { ShardSource } from "./shardSources";

export const DOWNLOAD_TIMEOUT_MS = 20_000;

// What the engine calls on the gateway client.
export interface ShardApi {
  getManifest(intentId: string): Promise<unknown>;
  downloadShard(endpoint: string, shardHash: string, intentId: string, signal?: AbortSignal | null): Promise<Uint8Array>;
  downloadBlock(endpoint: string, identifier: string, signal?: AbortSignal | null): Promise<Uint8Array>;
  // Where `downloadShard` fetches from, for a codec that fetches and hashes shards elsewhere
  // (`ShardCodec.fetchShard`).
  shardLocation?(endpoint: string, shardHash: string, intentId: string): ShardLocation;
}

// `run` under the source's own time limit, ended early by `signal`.
async function underLimit<T>(signal: AbortSignal | null | undefined, timeoutMs: number, run: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const controller = new AbortController();
  const onAbort = () => controller.abort();
  if (signal?.aborted) controller.abort();
  else signal?.addEventListener("abort", onAbort, { once: true });
  const timer = setTimeout(() => controller.abort(), Math.max(1, timeoutMs));
  try {
    return await run(controller.signal);
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
  }
}

// The block identifier of a source fetched from a miner's block route, else nothing.
const blockOf = (source: ShardSource): string | undefined => (source.transport === "http-block" && source.shardCID ? source.shardCID : undefined);

export function fetchSource(api: ShardApi, source: ShardSource, signal: AbortSignal | null | undefined, timeoutMs: number, intentId: string): Promise<Uint8Array> {
  const block = blockOf(source);
  return underLimit(signal, timeoutMs, (limited) =>
    block !== undefined ? api.downloadBlock(source.endpoint, block, limited) : api.downloadShard(source.endpoint, source.shardHash, intentId, limited),
  );
}

export async function matchesShardHash(bytes: Uint8Array, expected: string, shardHash: ShardCodec["shardHash"]): Promise<boolean> {
  const want = strip0x(expected).toLowerCase();
  if (want === "") return false;
  return (await shardHash(bytes)).toLowerCase() === want;
}

// How fetched bytes are hashed: the codec's shard hash, or the codec itself, whose `hashShard`
// (when it has one) may move the bytes through a worker and hand them back.
export type ShardHasher = ShardCodec["shardHash"] | Pick<ShardCodec, "shardHash" | "hashShard" | "fetchShard">;

// The bytes when their shard hash is the expected one, else null.
export async function verifiedShardBytes(bytes: Uint8Array, expected: string, hasher: ShardHasher): Promise<Uint8Array | null> {
  if (typeof hasher === "function") return (await matchesShardHash(bytes, expected, hasher)) ? bytes : null;
  const want = strip0x(expected).toLowerCase();
  if (want === "") return null;
  if (!hasher.hashShard) return (await hasher.shardHash(bytes)).toLowerCase() === want ? bytes : null;
  const { hash, data } = await hasher.hashShard(bytes);
  return hash.toLowerCase() === want ? data : null;
}

export async function fetchVerifiedSource(api: ShardApi, source: ShardSource, expected: string, signal: AbortSignal | null | undefined, intentId: string, hasher: ShardHasher): Promise<Uint8Array> {
  const fetchElsewhere = typeof hasher === "function" ? undefined : hasher.fetchShard;
  if (fetchElsewhere && api.shardLocation && blockOf(source) === undefined) {
    const where = api.shardLocation(source.endpoint, source.shardHash, intentId);
    const hashed = await underLimit(signal, DOWNLOAD_TIMEOUT_MS, (limited) => fetchElsewhere(where, limited) ?? Promise.resolve(null));
    if (hashed !== null) {
      const want = strip0x(expected).toLowerCase();
      if (want === "" || hashed.hash.toLowerCase() !== want) throw new Error(SHARD_HASH_MISMATCH);
      return hashed.data;
    }
  }
  return fetchedBytes(await fetchSource(api, source, signal, DOWNLOAD_TIMEOUT_MS, intentId), expected, hasher);
}

async function fetchedBytes(bytes: Uint8Array, expected: string, hasher: ShardHasher): Promise<Uint8Array> {
  const verified = await verifiedShardBytes(bytes, expected, hasher);
  if (verified === null) throw new Error(SHARD_HASH_MISMATCH);
  return verified;
}

// How one source of a shard ended: bytes that verified, bytes whose shard hash is not the
// plan's, or no bytes (an error answer, a time-out, an abort).
export type SourceOutcome = "verified" | "mismatch" | "failed";

export const SHARD_HASH_MISMATCH = "shard hash mismatch";

function outcomeOf(err: unknown): SourceOutcome {
  return err instanceof Error && err.message === SHARD_HASH_MISMATCH ? "mismatch" : "failed";
}

// The first source to deliver a verified shard; the losers run on and are dropped. When every
// source failed, the error of the one that failed last. `onSource` hears how each source ended.
export function raceSources(
  api: ShardApi,
  sources: readonly ShardSource[],
  expected: string,
  signal: AbortSignal | null | undefined,
  intentId: string,
  hasher: ShardHasher,
  onSource?: (source: ShardSource, outcome: SourceOutcome) => void,
): Promise<Uint8Array> {
  if (sources.length === 0) return Promise.reject(new Error("no shard sources"));
  return new Promise((resolve, reject) => {
    let failed = 0;
    for (const source of sources) {
      fetchVerifiedSource(api, source, expected, signal, intentId, hasher).then(
        (bytes) => {
          onSource?.(source, "verified");
          resolve(bytes);
        },
        (err: unknown) => {
          onSource?.(source, outcomeOf(err));
          failed += 1;
          if (failed === sources.length) reject(err);
        },
      );
    }
  });
}

export interface IndexedResult {
  index: number;
  value: Uint8Array | null;
}

// Resolves once k tasks gave bytes (calling `onEnough` first) or all settled. Tasks never fail.
export function raceFirstK(tasks: ReadonlyArray<Promise<IndexedResult>>, k: number, onEnough: () => void): Promise<Map<number, Uint8Array>> {
  const won = new Map<number, Uint8Array>();
  if (tasks.length === 0) return Promise.resolve(won);
  return new Promise((resolve) => {
    let settled = 0;
    let open = true;
    for (const task of tasks) {
      void task.then(({ index, value }) => {
        settled += 1;
        if (!open) return;
        if (value !== null) won.set(index, value);
        if (won.size >= k) {
          open = false;
          onEnough();
          resolve(won);
        } else if (settled === tasks.length) {
          open = false;
          resolve(won);
        }
      });
    }
  });
}
