// One segment: its data shards fetched first, each from all its sources at once; the parity
// shards only once a data shard failed or is late. The fetch ends with the k-th verified shard
// and the segment is rebuilt from what was won, which with every data shard in is a plain copy.
import type { ShardCodec } from "./codec";
import type { EndpointPolicy } from "./endpointFilter";
import { pickArr, segmentEntry, segmentIdOf, segmentShardHashes, shardIndexOf, type PlanObject } from "./planFields";
import { raceSources, type ShardApi, type SourceOutcome } from "./shardFetch";
import { knownShardSources, type ShardSource } from "./shardSources";
import { shardLengthFor } from "./segmentGeometry";
import { sleep } from "../lib/async";
import type { Fault } from "../lib/fault";

// The last data shard still missing when the others are in is late once the segment's fetch has
// run three times as long as those took, and at least a second: the parity shards are then
// fetched beside it. Measured against its own segment's other data shards, a shard slowed only
// by the segments fetched alongside is not late.
export const LATE_SHARD_MIN_MS = 1_000;
export const LATE_SHARD_FACTOR = 3;

// How one source of one shard ended, for a caller that shows or checks the engine's choices.
export interface ShardReport {
  segment: number;
  shard: number;
  endpoint: string;
  transport: ShardSource["transport"];
  outcome: SourceOutcome;
}

// A segment whose sources gave fewer than k verified shards is asked again, after these waits,
// before it counts as lost: a miner that is restarting or briefly unreachable comes back.
export const SEGMENT_FETCH_ROUNDS = 3;
export const SEGMENT_ROUND_DELAYS_MS: readonly number[] = [2_000, 5_000];

export interface ShardEngineOptions extends EndpointPolicy {
  codec: ShardCodec;
  // Called as each source of each shard ends; a source still running when the segment has its
  // k verified shards ends as "failed" (aborted).
  onShard?: (report: ShardReport) => void;
  // Ends the segment's fetches early (a segment fetched ahead of a download that stopped); the
  // segment then holds what it had won.
  fetchSignal?: AbortSignal | null;
  // How many rounds a segment short of shards gets (SEGMENT_FETCH_ROUNDS), and the waits
  // between them (SEGMENT_ROUND_DELAYS_MS, the last repeated).
  rounds?: number;
  roundDelaysMs?: readonly number[];
}

interface Wanted {
  hash: string;
  sources: ShardSource[];
}

function wantedShards(plan: PlanObject, segment: number, n: number, options: ShardEngineOptions): Map<number, Wanted> {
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
  return wanted;
}

// Returns k + m entries in shard order, at most k of them bytes. Shards 0 .. k-1 are asked for
// at once; shards k .. n-1 join when a data shard could not be verified by any of its sources
// (or has none), or when one is late (above). A segment fails only when fewer than k of all its
// shards verify, as when every shard is asked for from the start; before that it gets its
// further rounds (the shards it still lacks asked again after each wait), which an abort of the
// fetch ends.
export async function downloadSegmentShards(api: ShardApi, intentId: string, plan: PlanObject, segment: number, k: number, m: number, options: ShardEngineOptions): Promise<Array<Uint8Array | null>> {
  const rounds = Math.max(1, Math.trunc(options.rounds ?? SEGMENT_FETCH_ROUNDS));
  const delays = options.roundDelaysMs ?? SEGMENT_ROUND_DELAYS_MS;
  const held = () => got.filter((s) => s !== null).length;
  const first = await fetchSegmentRound(api, intentId, plan, segment, k, m, options);
  let got = first.shards;
  // A segment whose plan names no source for any shard has nothing to ask again.
  for (let round = 1; round < rounds && held() < k && first.asked; round += 1) {
    if (options.fetchSignal?.aborted) break;
    try {
      await sleep(delays[Math.min(round - 1, delays.length - 1)] ?? 0, options.fetchSignal);
    } catch {
      break;
    }
    const again = (await fetchSegmentRound(api, intentId, plan, segment, k, m, options)).shards;
    got = got.map((s, r) => s ?? again[r] ?? null);
  }
  if (held() > k) {
    // Two rounds may each have won some: k of them are all the decoding takes.
    let left = k;
    got = got.map((s) => (s !== null && left-- > 0 ? s : null));
  }
  return got;
}

// One round: the shards won, and whether any shard had a source to ask.
async function fetchSegmentRound(
  api: ShardApi,
  intentId: string,
  plan: PlanObject,
  segment: number,
  k: number,
  m: number,
  options: ShardEngineOptions,
): Promise<{ shards: Array<Uint8Array | null>; asked: boolean }> {
  const n = k + m;
  const wanted = wantedShards(plan, segment, n, options);
  const asked = [...wanted.values()].some((w) => w.sources.length > 0);
  const controller = new AbortController();
  const outer = options.fetchSignal;
  const onOuterAbort = () => controller.abort();
  if (outer?.aborted) controller.abort();
  else outer?.addEventListener("abort", onOuterAbort, { once: true });
  const won = new Map<number, Uint8Array>();
  const began = Date.now();
  let started = 0;
  let settled = 0;
  let parityStarted = false;
  let lateTimer: ReturnType<typeof setTimeout> | undefined;
  try {
    await new Promise<void>((resolve) => {
      let open = true;
      const finish = () => {
        if (!open) return;
        open = false;
        if (lateTimer !== undefined) clearTimeout(lateTimer);
        resolve();
      };
      const settle = (r: number, value: Uint8Array | null) => {
        settled += 1;
        if (!open) return;
        if (value !== null) won.set(r, value);
        if (won.size >= k) {
          controller.abort();
          finish();
          return;
        }
        if (value === null && r < k) startParity();
        else if (value !== null && won.size === k - 1) armLate();
        if (settled === started && (parityStarted || m === 0)) finish();
      };
      const start = (r: number) => {
        started += 1;
        const want = wanted.get(r);
        if (!want || want.sources.length === 0) {
          queueMicrotask(() => settle(r, null));
          return;
        }
        const onSource = options.onShard
          ? (source: ShardSource, outcome: SourceOutcome) => options.onShard?.({ segment, shard: r, endpoint: source.endpoint, transport: source.transport, outcome })
          : undefined;
        raceSources(api, want.sources, want.hash, controller.signal, intentId, options.codec, onSource).then(
          (value) => settle(r, value),
          () => settle(r, null),
        );
      };
      function armLate(): void {
        if (lateTimer !== undefined || parityStarted || !open) return;
        const elapsed = Date.now() - began;
        lateTimer = setTimeout(startParity, Math.max(LATE_SHARD_MIN_MS, LATE_SHARD_FACTOR * elapsed) - elapsed);
      }
      function startParity(): void {
        if (parityStarted || !open) return;
        parityStarted = true;
        if (lateTimer !== undefined) clearTimeout(lateTimer);
        for (let r = k; r < n; r += 1) start(r);
        if (settled === started) finish();
      }
      for (let r = 0; r < k; r += 1) start(r);
      if (m === 0) parityStarted = true;
      if (k === 1) armLate();
    });
  } finally {
    outer?.removeEventListener("abort", onOuterAbort);
  }
  return { shards: Array.from({ length: n }, (_, r) => won.get(r) ?? null), asked };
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

// The segment's bytes in order, as parts: with every data shard in and of the right length,
// views of their bytes (what decoding gives, without a copy of the segment); otherwise the
// decoded segment as the one part. Null when it cannot be decoded.
export function segmentParts(codec: ShardCodec, shards: ReadonlyArray<Uint8Array | null>, k: number, m: number, segmentLength: number): Uint8Array[] | null {
  const want = shardLengthFor(segmentLength, k);
  if (shards.length === k + m && shards.slice(0, k).every((s) => s !== null && s.length === want)) {
    const parts: Uint8Array[] = [];
    for (let i = 0, at = 0; i < k && at < segmentLength; i += 1, at += want) parts.push(shards[i]!.subarray(0, Math.min(want, segmentLength - at)));
    return parts;
  }
  const segment = decodeSegment(codec, shards, k, m, segmentLength);
  return segment === null ? null : [segment];
}

// A segment of which fewer shards could be had than its decoding needs: the miners holding the
// rest did not answer (or gave bytes of another hash). The person is told so, with the counts
// (the fault "too_few_shards").
export class TooFewShardsError extends Error {
  override name = "TooFewShardsError";
  readonly fault: Fault;
  constructor(
    readonly segment: number,
    readonly got: number,
    readonly needed: number,
  ) {
    super(`not enough verified shards for segment ${segment}`);
    this.fault = { id: "too_few_shards", values: { segment: segment + 1, got, needed } };
  }
}

// The failure of a segment whose shards (as fetched, when given) cannot rebuild it.
export function notEnoughShards(segment: number, shards?: ReadonlyArray<Uint8Array | null>, needed?: number): TooFewShardsError {
  const got = shards ? shards.filter((s) => s !== null).length : 0;
  return new TooFewShardsError(segment, Math.min(got, needed ?? got), needed ?? 0);
}
