// The places that should hold one shard: its assigned miner and every miner that signed a
// receipt for it, each as a block source (by content identifier) and a shard source (by hash).
import { downloadEndpointAllowed, type EndpointPolicy } from "./endpointFilter";
import { pickArr, pickStr, segmentEntry, segmentIdOf, segmentShardHashes, shardIndexOf, strip0x, type PlanObject } from "./planFields";

export type ShardTransport = "http-block" | "http-shard";

export interface ShardSource {
  endpoint: string;
  transport: ShardTransport;
  shardHash: string;
  shardCID?: string;
}

// However many receipts a plan lists, one shard is fetched from at most this many places at once.
export const MAX_SOURCES_PER_SHARD = 16;

export function shardSourceKey(source: ShardSource): string {
  return [source.transport, source.endpoint, source.shardCID ?? source.shardHash].join("|");
}

export function addShardSource(list: ShardSource[], source: ShardSource): void {
  if (list.length >= MAX_SOURCES_PER_SHARD) return;
  const key = shardSourceKey(source);
  if (!list.some((s) => shardSourceKey(s) === key)) list.push(source);
}

export interface KnownSources {
  sources: ShardSource[];
  expectedHash: string;
  shardCID: string;
}

function addEndpoint(list: ShardSource[], endpoint: string, hash: string, cid: string, policy: EndpointPolicy): void {
  if (endpoint === "" || !downloadEndpointAllowed(endpoint, policy)) return;
  if (cid !== "") addShardSource(list, { endpoint, transport: "http-block", shardHash: hash, shardCID: cid });
  addShardSource(list, { endpoint, transport: "http-shard", shardHash: hash });
}

export function knownShardSources(plan: PlanObject, segment: number, shard: number, assignment: unknown, policy: EndpointPolicy = {}): KnownSources {
  const fromSegment = segmentShardHashes(segmentEntry(plan, segment))[shard] ?? "";
  const expectedHash = strip0x(pickStr(assignment, "shardHash", "shard_hash")) || fromSegment;
  const shardCID = pickStr(assignment, "shardCid", "shard_cid");
  const sources: ShardSource[] = [];
  addEndpoint(sources, pickStr(assignment, "endpoint", "endpoint"), expectedHash, shardCID, policy);
  for (const receipt of pickArr(plan, "receipts", "receipts")) {
    if (segmentIdOf(receipt) !== segment || shardIndexOf(receipt) !== shard) continue;
    const hash = strip0x(pickStr(receipt, "shardHash", "shard_hash")) || expectedHash;
    addEndpoint(sources, pickStr(receipt, "minerEndpoint", "miner_endpoint"), hash, pickStr(receipt, "shardCid", "shard_cid"), policy);
  }
  return { sources, expectedHash, shardCID };
}
