// The collections page's records as the gateway gives them, read in either naming (snake_case
// or camelCase), and the payment fingerprints of its two writes.
import { parseBundleFileName } from "../../../uploads/queue/bundleNames";

export const COLLECTION_GAS_LIMIT = 500_000;
export const COLLECTION_MEMO = "zelk-collection";
export const APPEND_RECORD_MEMO = "zelk-append-record";
export const RECORDS_SHOWN = 20;

export interface CollectionRow {
  id: string;
  name: string;
  description: string;
  createdAtUnix: number;
}

export interface CollectionFileRow {
  intentId: string;
  fileName: string;
  fileRoot: string;
  kind: string;
  encrypted: boolean;
  recordId: string;
}

export interface CollectionRecordRow {
  recordId: string;
  intentId: string;
}

type Json = Record<string, unknown>;
const record = (v: unknown): Json => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Json) : {});
const text = (v: unknown): string => (typeof v === "string" ? v.trim() : typeof v === "number" || typeof v === "bigint" ? String(v) : "");
const either = (r: Json, snake: string, camel: string) => text(r[snake]) || text(r[camel]);
const listAt = (answer: unknown, key: string): Json[] => {
  const list = Array.isArray(answer) ? answer : record(answer)[key];
  return Array.isArray(list) ? list.map(record) : [];
};
const seconds = (v: unknown) => {
  const n = Number(v ?? 0);
  return Number.isFinite(n) && n > 0 ? Math.trunc(n) : 0;
};

export function collectionRowOf(raw: unknown): CollectionRow | null {
  const r = record(raw);
  const id = either(r, "collection_id", "collectionId") || text(r.id);
  if (id === "") return null;
  return { id, name: text(r.name), description: text(r.description), createdAtUnix: seconds(r.created_at_unix ?? r.createdAtUnix) };
}

export function collectionRowsOf(answer: unknown): CollectionRow[] {
  return listAt(answer, "collections")
    .map(collectionRowOf)
    .filter((c): c is CollectionRow => c !== null);
}

// The gateway's collection answer may wrap the record.
export function collectionDetailOf(answer: unknown): CollectionRow | null {
  const top = record(answer);
  return collectionRowOf(top.collection !== undefined ? top.collection : top);
}

export function collectionFilesOf(answer: unknown): CollectionFileRow[] {
  return listAt(answer, "files").map((r) => ({
    intentId: either(r, "intent_id", "intentId"),
    fileName: either(r, "file_name", "fileName"),
    fileRoot: either(r, "file_root", "fileRoot"),
    kind: text(r.kind),
    encrypted: r.encrypted === true || r.encrypted === "true",
    recordId: either(r, "record_id", "recordId"),
  }));
}

export function collectionRecordsOf(answer: unknown): CollectionRecordRow[] {
  return listAt(answer, "records").map((r) => ({ recordId: either(r, "record_id", "recordId"), intentId: either(r, "intent_id", "intentId") }));
}

// The count a bundle's file name carries ("zelk-bundle-12-<stamp>.zip"), if any.
export function bundleCountOf(fileName: string): number | null {
  return parseBundleFileName(fileName)?.count ?? null;
}

export function createFingerprint(owner: string, name: string, description: string): string {
  return `collection-create:${owner}:${name.trim()}:${description.trim()}`;
}

export function appendFingerprint(owner: string, collectionId: string, intentId: string, kind: string, key: string): string {
  return `collection-append:${owner}:${collectionId}:${intentId}:${kind.trim()}:${key.trim()}`;
}
