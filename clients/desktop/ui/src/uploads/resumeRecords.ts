// Resume records: one small document per file upload, under "zelk-upload-session:" and the JSON
// list [owner in lower case, file name, size as decimal text], which lets an interrupted upload
// of the same owner, name and size find its intent again. A record is written as soon as the
// plan is known, again once the creation transaction is signed, then with the intent and after
// every receipt, and removed when the upload is finalised. Missing or full local storage never
// fails an upload: reads give null, writes are dropped, and without local storage the records
// live in memory for the page's life.
//
// Also the two readers of the gateway's shard list that tell which segments and shard slots
// are already done.

import { SESSION_PREFIX } from "./resumeRecordKeys";

export { SESSION_PREFIX } from "./resumeRecordKeys";
export const UPLOAD_SESSION_VERSION = 1;

export interface UploadResumeSession {
  version: number;
  key: string;
  intentId: string;
  fileRoot: string;
  createTxHash?: string;
  fileSize: number;
  // Stored segment size (a private file's includes the 16-byte tag).
  segmentSize: number;
  totalSegments: number;
  // Ascending, no repeats.
  committedSegments: number[];
  // ISO 8601 in UTC with milliseconds.
  updatedAt: string;
}

export interface UploadSessionStore {
  load(key: string): Promise<UploadResumeSession | null>;
  save(record: UploadResumeSession): Promise<void>;
  clear(key: string): Promise<void>;
}

export interface MemorySessionStore extends UploadSessionStore {
  snapshot(): Map<string, UploadResumeSession>;
}

export function uploadSessionKey(owner: string, fileName: string, size: number | bigint | string): string {
  return JSON.stringify([String(owner).toLowerCase(), fileName, String(size)]);
}

function copyRecord(record: UploadResumeSession): UploadResumeSession {
  return { ...record, committedSegments: [...record.committedSegments] };
}

function ascendingUnique(values: unknown): number[] {
  if (!Array.isArray(values)) return [];
  const kept = values.filter((v): v is number => typeof v === "number" && Number.isSafeInteger(v) && v >= 0);
  return [...new Set(kept)].sort((a, b) => a - b);
}

// A stored document as a record, or null when it is not one of version 1.
function readRecord(text: string | null): UploadResumeSession | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const record = value as Partial<UploadResumeSession>;
  if (record.version !== UPLOAD_SESSION_VERSION || typeof record.key !== "string") return null;
  return { ...(record as UploadResumeSession), committedSegments: ascendingUnique(record.committedSegments) };
}

export function memorySessionStore(): MemorySessionStore {
  const records = new Map<string, UploadResumeSession>();
  return {
    async load(key) {
      const record = records.get(key);
      return record ? copyRecord(record) : null;
    },
    async save(record) {
      records.set(record.key, copyRecord(record));
    },
    async clear(key) {
      records.delete(key);
    },
    snapshot: () => records,
  };
}

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function localStorageSessionStore(storage?: Storage | null): UploadSessionStore {
  const store = storage ?? pageStorage();
  if (!store) return memorySessionStore();
  return {
    async load(key) {
      try {
        return readRecord(store.getItem(SESSION_PREFIX + key));
      } catch {
        return null;
      }
    },
    async save(record) {
      try {
        store.setItem(SESSION_PREFIX + record.key, JSON.stringify(record));
      } catch {
        // A full or refused storage drops the write; the upload goes on.
      }
    },
    async clear(key) {
      try {
        store.removeItem(SESSION_PREFIX + key);
      } catch {
        // As for save.
      }
    },
  };
}

// The store over the page's local storage, looked up when first used.
let pageStore: UploadSessionStore | undefined;
const page = () => (pageStore ??= localStorageSessionStore());
export const defaultUploadSessionStore: UploadSessionStore = {
  load: (key) => page().load(key),
  save: (record) => page().save(record),
  clear: (key) => page().clear(key),
};

// An entry of the gateway's shard list of an intent.
export interface IntentShardEntry {
  segmentId: number | string;
  shardIndex: number | string;
  committed?: boolean;
  minerAddress?: string;
  miner_address?: string;
  endpoint?: string;
  shardHash?: string;
  shardSize?: number;
}

function minerOf(entry: IntentShardEntry): string {
  return String(entry.minerAddress ?? entry.miner_address ?? "")
    .trim()
    .toLowerCase();
}

function indexOf(value: unknown): number | null {
  const n = typeof value === "number" ? value : typeof value === "string" && /^\d+$/.test(value.trim()) ? Number(value) : NaN;
  return Number.isSafeInteger(n) && n >= 0 ? n : null;
}

// Segments with committed shards in at least k distinct shard slots and, when more than one
// distinct miner is required, at least that many distinct miners among them; ascending. Slots
// are counted once however often the list repeats them (a reassigned slot is listed for its old
// and its new miner): k entries of fewer than k slots cannot rebuild the segment, and a segment
// taken as done is never sent again.
export function committedSegmentsFromShards(shards: readonly IntentShardEntry[], dataShards: number, requiredDistinct = 1): number[] {
  const bySegment = new Map<number, { slots: Set<number>; miners: Set<string> }>();
  for (const entry of shards) {
    if (entry?.committed !== true) continue;
    const segment = indexOf(entry.segmentId);
    const shard = indexOf(entry.shardIndex);
    if (segment === null || shard === null) continue;
    const group = bySegment.get(segment) ?? { slots: new Set<number>(), miners: new Set<string>() };
    group.slots.add(shard);
    const miner = minerOf(entry);
    if (miner !== "") group.miners.add(miner);
    bySegment.set(segment, group);
  }
  const threshold = Math.max(1, Math.trunc(requiredDistinct) || 0);
  return [...bySegment.entries()]
    .filter(([, g]) => g.slots.size >= dataShards && (threshold <= 1 || g.miners.size >= threshold))
    .map(([segment]) => segment)
    .sort((a, b) => a - b);
}

// Slot "segment:shard" to the lower-case miner address of its committed entry; a later entry
// for the same slot wins.
export function settledSlotsFromShards(shards: readonly IntentShardEntry[]): Map<string, string> {
  const slots = new Map<string, string>();
  for (const entry of shards) {
    if (entry?.committed !== true) continue;
    const segment = indexOf(entry.segmentId);
    const shard = indexOf(entry.shardIndex);
    if (segment === null || shard === null) continue;
    slots.set(`${segment}:${shard}`, minerOf(entry));
  }
  return slots;
}
