// Reading the gateway's upload plan: every key comes in a camelCase and a snake_case form; the
// snake_case one wins when the object has it, and a value of the wrong type reads as empty.

export type PlanObject = Record<string, unknown>;

function has(obj: PlanObject, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(obj, key);
}

function pick(obj: unknown, camel: string, snake: string): unknown {
  if (obj === null || typeof obj !== "object") return undefined;
  const o = obj as PlanObject;
  return has(o, snake) ? o[snake] : has(o, camel) ? o[camel] : undefined;
}

export function pickStr(obj: unknown, camel: string, snake: string): string {
  const v = pick(obj, camel, snake);
  return typeof v === "string" ? v : "";
}

export function pickNum(obj: unknown, camel: string, snake: string): number {
  const v = pick(obj, camel, snake);
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

export function pickArr(obj: unknown, camel: string, snake: string): unknown[] {
  const v = pick(obj, camel, snake);
  return Array.isArray(v) ? v : [];
}

export function asPlanObject(value: unknown): PlanObject {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as PlanObject) : {};
}

export function strip0x(text: string): string {
  return text.startsWith("0x") || text.startsWith("0X") ? text.slice(2) : text;
}

// The `plan` of a manifest answer.
export function planOf(manifest: unknown): PlanObject {
  return asPlanObject(asPlanObject(manifest).plan);
}

export function segmentIdOf(entry: unknown): number {
  return pickNum(entry, "segmentId", "segment_id");
}

export function shardIndexOf(entry: unknown): number {
  return pickNum(entry, "shardIndex", "shard_index");
}

export function planSegmentRoots(plan: PlanObject): string[] {
  return pickArr(plan, "segmentRoots", "segment_roots").map((r) => (typeof r === "string" ? r : ""));
}

export function segmentEntry(plan: PlanObject, index: number): unknown {
  return pickArr(plan, "segments", "segments").find((s) => segmentIdOf(s) === index);
}

export function segmentShardHashes(entry: unknown): string[] {
  return pickArr(entry, "shardHashes", "shard_hashes").map((h) => (typeof h === "string" ? strip0x(h) : ""));
}
