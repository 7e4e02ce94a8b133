// The gateway's answers about one stored file, read as the detail panel shows them: whose it is,
// how healthy its replicas are, the repair tasks the chain holds for it and an availability
// sample. Every answer is outside input: a field of the wrong kind counts as absent.
import type { DasSummary, FileHealth, RepairTask } from "../../store/types";

type Json = Record<string, unknown>;
const record = (v: unknown): Json => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Json) : {});
const str = (v: unknown) => (typeof v === "string" ? v.trim() : "");
const count = (v: unknown): number | null => {
  const n = typeof v === "number" ? v : typeof v === "string" && /^\d+$/.test(v.trim()) ? Number(v) : NaN;
  return Number.isSafeInteger(n) && n >= 0 ? n : null;
};
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

// The intent record inside a gateway answer ({"intent": {...}} or the record itself).
export function intentRecordOf(answer: unknown): Json {
  const outer = record(answer);
  return Object.keys(record(outer.intent)).length > 0 ? record(outer.intent) : outer;
}

// Whether the intent belongs to `address`: false when the chain names another owner, null when
// either is unknown.
export function ownedByAddress(intent: unknown, address: string): boolean | null {
  const r = intentRecordOf(intent);
  const owners = [str(r.user_evm), str(r.user), str(r.owner)].filter((o) => /^0x[0-9a-fA-F]{40}$/.test(o));
  const me = address.trim().toLowerCase();
  if (owners.length === 0 || me === "") return null;
  return owners.some((o) => o.toLowerCase() === me);
}

// The health reading. The distribution's stop reason is the health's own, else the intent's
// (the intent record names it when the health answer does not); the missing shards are those
// not available and the shards needed to rebuild are each segment's data shards, where the
// answer does not state them.
export function healthOf(answer: unknown, intent: unknown = null): FileHealth | null {
  const h = record(answer);
  const total = count(h.total_shards);
  const available = count(h.available_shards);
  if (total === null && available === null && str(h.status) === "") return null;
  const i = intentRecordOf(intent);
  const segments = list(h.segments).map(record);
  const dataShards = segments.reduce((sum, s) => sum + (count(s.data_shards) ?? 0), 0);
  return {
    status: str(h.status) || (h.healthy === true ? "healthy" : h.recoverable === false ? "unrecoverable" : ""),
    access_reason: str(h.access_reason) || str(h.accessReason) || str(i.access_reason) || str(i.accessReason),
    available_shards: available ?? 0,
    total_shards: total ?? 0,
    missing_shards: count(h.missing_shards) ?? Math.max(0, (total ?? 0) - (available ?? 0)),
    min_required_shards: count(h.min_required_shards) ?? dataShards,
  };
}

// Whether a health answer says the file can be rebuilt from the shards the gateway reaches: its
// own word, else every segment with at least its data shards available.
export function recoverableOf(answer: unknown): boolean {
  const h = record(answer);
  if (typeof h.recoverable === "boolean") return h.recoverable;
  const segments = list(h.segments).map(record);
  return (
    segments.length > 0 &&
    segments.every((s) => {
      const data = count(s.data_shards) ?? 0;
      return data > 0 && (count(s.available) ?? 0) >= data;
    })
  );
}

export function repairTasksOf(answer: unknown): RepairTask[] {
  const rows = Array.isArray(answer) ? answer : list(record(answer).tasks);
  return rows.map(record).map((r) => ({
    task_id: str(r.task_id),
    segment_id: count(r.segment_id) ?? count(r.segment_index) ?? 0,
    shard_index: count(r.shard_index) ?? 0,
    status: str(r.status),
    reason: str(r.reason),
    reward: /^\d+$/.test(str(r.reward)) ? str(r.reward) : "0",
  }));
}

// One sampled shard slot: where it is and what its bytes must hash to.
export interface DasProbe {
  segment: number;
  shard: number;
  shardHash: string;
  endpoint: string;
  // The name the summary counts it under when it is served.
  source: string;
}

export function dasProbesOf(answer: unknown): DasProbe[] {
  return list(record(answer).samples)
    .map(record)
    .map((s) => ({
      segment: count(s.segment_id) ?? count(s.segment_index) ?? 0,
      shard: count(s.shard_index) ?? 0,
      shardHash: str(s.shard_hash),
      endpoint: str(s.endpoint),
      source: str(s.source) || "miner",
    }));
}

// The gateway's own summary of a sample, when it gives one.
export function dasSummaryOf(answer: unknown): DasSummary | null {
  const a = record(answer);
  const ratio = typeof a.availability_ratio === "number" && Number.isFinite(a.availability_ratio) ? Math.min(1, Math.max(0, a.availability_ratio)) : null;
  const sampled = count(a.sampled);
  if (ratio === null || sampled === null) return null;
  const bySource: Record<string, number> = {};
  for (const [name, n] of Object.entries(record(a.available_by_source))) {
    const c = count(n);
    if (c !== null && name !== "") bySource[name] = c;
  }
  return {
    availability_ratio: ratio,
    available: count(a.available) ?? Math.round(ratio * sampled),
    sampled,
    available_by_source: bySource,
    unavailable: list(a.unavailable).map((u) => (typeof u === "string" ? u : JSON.stringify(u))),
  };
}

// The summary of probes that ran: each probe's outcome is the source that served it, or null.
export function summariseProbes(probes: readonly DasProbe[], served: ReadonlyArray<string | null>): DasSummary {
  const bySource: Record<string, number> = {};
  const unavailable: string[] = [];
  probes.forEach((p, i) => {
    const source = served[i] ?? null;
    if (source === null) unavailable.push(`seg ${p.segment} / shard ${p.shard}`);
    else bySource[source] = (bySource[source] ?? 0) + 1;
  });
  const available = probes.length - unavailable.length;
  return { availability_ratio: probes.length > 0 ? available / probes.length : 0, available, sampled: probes.length, available_by_source: bySource, unavailable };
}
