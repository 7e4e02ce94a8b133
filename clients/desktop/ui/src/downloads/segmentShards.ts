// One segment: every shard fetched at once from all its sources, the fetch ended by the k-th
// verified shard, and the segment rebuilt from what was won.
import type { ShardCodec } from "./codec";
import type { EndpointPolicy } from "./endpointFilter";
import { pickArr, segmentEntry, segmentIdOf, segmentShardHashes, shardIndexOf, type PlanObject } from "./planFields";
import { raceFirstK, raceSources, type IndexedResult, type ShardApi, type SourceOutcome } from "./shardFetch";
import { knownShardSources, type ShardSource } from "./shardSources";
import { shardLengthFor } from "./segmentGeometry";

// How one source of one shard ended, for a caller that shows or checks the engine's choices.
export interface ShardReport {
  segment: number;
  shard: number;
  endpoint: string;
  transport: ShardSource["transport"];
  outcome: SourceOutcome;
}

export interface ShardEngineOptions extends EndpointPolicy {
  codec: ShardCodec;
  // Called as each source of each shard ends; a source still running when the segment has its
  // k verified shards ends as "failed" (aborted).
  onShard?: (report: ShardReport) => void;
}

interface Wanted {
  hash: string;
  sources: ShardSource[];
}

export async function downloadSegmentShards(
  api: ShardApi,
  intentId: string,
  plan: PlanObject,
  segment: number,
  k: number,
  m: number,
  options: ShardEngineOptions,
): Promise<Array<Uint8Array | null>> {
  const n = k + m;
  const hashes = segmentShardHashes(segmentEntry(plan, segment));
  const wanted = new Map<number, Wanted>();
  for (const assignment of pickArr(plan, "assignments", "assignments")) {
    if (segmentIdOf(assignment) !== segment) continue;
    const r = shardIndexOf(assignment);
    if (!Number.isInteger(r) || r < 0 || r >= n) continue;
    const known = knownShardSources(plan, segment, r, assignment, options);
    const hash = hashes[r] || known.expectedHash;
    if (hash !== "") wanted.set(r, { hash, sources: known.sources });
  }
  const controller = new AbortController();
  const tasks: Array<Promise<IndexedResult>> = [];
  for (let r = 0; r < n; r += 1) {
    const want = wanted.get(r);
    if (!want || want.sources.length === 0) {
      tasks.push(Promise.resolve({ index: r, value: null }));
      continue;
    }
    const onSource = options.onShard
      ? (source: ShardSource, outcome: SourceOutcome) => options.onShard?.({ segment, shard: r, endpoint: source.endpoint, transport: source.transport, outcome })
      : undefined;
    tasks.push(
      raceSources(api, want.sources, want.hash, controller.signal, intentId, options.codec.shardHash, onSource).then(
        (value) => ({ index: r, value }),
        () => ({ index: r, value: null }),
      ),
    );
  }
  const won = await raceFirstK(tasks, k, () => controller.abort());
  return Array.from({ length: n }, (_, r) => won.get(r) ?? null);
}

// The segment from its shards, or null. A shard whose length is not the one the erasure code
// gives a segment of this length is left out: decoding it would pad the segment with zeros (or
// cut it) and pass the result off as the stored bytes.
export function decodeSegment(codec: ShardCodec, shards: ReadonlyArray<Uint8Array | null>, k: number, m: number, segmentLength: number): Uint8Array | null {
  const want = shardLengthFor(segmentLength, k);
  const usable = shards.map((s) => (s !== null && s.length === want ? s : null));
  const segment = codec.decodeShards(usable, k, m, segmentLength);
  return segment !== null && segment.length === segmentLength ? segment : null;
}

export function notEnoughShards(segment: number): Error {
  return new Error(`not enough verified shards for segment ${segment}`);
}
