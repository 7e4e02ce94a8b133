// Readers of the gateway's list of an owner's intents: the unfinished uploads the interface can
// resume or terminate, the finished files stored on the chain, and which wallet a stored file
// belongs to.
import { hasEncryptionRecord } from "../../chain/answers";

export const UNFINISHED_INTENT_STATUSES = ["pending", "committing", "uploaded"] as const;
export const FINALIZED = "finalized";

export interface UnfinishedIntentRow {
  intentId: string;
  fileName: string;
  fileRoot: string;
  fileSize: number;
  status: string;
  deadlineUnix: number;
  // Wei, exact: a fee beyond 2^53 wei is no rarity.
  lockedFeeWei: bigint;
  committedSegments: number;
  segmentCount: number;
  encrypted: boolean;
  segmentSize: number;
  durationSeconds: number;
  expiresAtUnix: number;
}

export interface ChainAssetRow {
  id: string;
  intentId: string;
  fileName: string;
  fileRoot: string;
  fileSize: number;
  access: "private" | "public";
  cidMode: "shared" | "unique";
  storageClass: "permanent" | "standard";
  duration: number;
  expiresAtUnix?: number;
  feeWei?: string;
  status: "active";
  chainOnly: true;
  createdAt: number;
  updatedAt: number;
}

type IntentRecord = Record<string, unknown>;

function record(value: unknown): IntentRecord | undefined {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as IntentRecord) : undefined;
}

function field(r: IntentRecord, snake: string, camel?: string): unknown {
  return r[snake] !== undefined && r[snake] !== null ? r[snake] : camel ? r[camel] : undefined;
}

function str(value: unknown): string {
  if (typeof value === "string") return value.trim();
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return "";
}

// A wei amount: decimal digits (the gateway's form) or a whole number it can state exactly; 0
// for anything else.
function wei(value: unknown): bigint {
  if (typeof value === "bigint") return value >= 0n ? value : 0n;
  if (typeof value === "number") return Number.isSafeInteger(value) && value >= 0 ? BigInt(value) : 0n;
  const text = str(value);
  return /^\d+$/.test(text) ? BigInt(text) : 0n;
}

function num(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) ? n : 0;
}

// The chain's view of a public intent carries an empty encryption record.
function hasEncryption(r: IntentRecord): boolean {
  const e = r.encryption;
  if (typeof e === "object" && e !== null) return hasEncryptionRecord(e);
  return e !== undefined && e !== false && e !== "";
}

// The storage policy's term: the chain writes it as `duration_seconds` (`durationSeconds` in
// camel case); `duration` is read too, as older views gave it.
function policyDuration(r: IntentRecord): number {
  const policy = record(r.policy);
  return num(policy?.duration_seconds ?? policy?.durationSeconds ?? policy?.duration);
}

function intentIdOf(r: IntentRecord): string {
  return str(field(r, "intent_id", "intentId"));
}

// The records with an intent id that `keep` accepts, each id once (the first accepted record).
function distinctIntents(records: unknown, keep: (r: IntentRecord) => boolean): Array<{ r: IntentRecord; intentId: string }> {
  if (!Array.isArray(records)) return [];
  const seen = new Set<string>();
  const out: Array<{ r: IntentRecord; intentId: string }> = [];
  for (const raw of records) {
    const r = record(raw);
    const intentId = r ? intentIdOf(r) : "";
    if (!r || !intentId || seen.has(intentId) || !keep(r)) continue;
    seen.add(intentId);
    out.push({ r, intentId });
  }
  return out;
}

export function readUnfinishedIntents(records: unknown): UnfinishedIntentRow[] {
  const rows: UnfinishedIntentRow[] = [];
  for (const { r, intentId } of distinctIntents(records, (r) => (UNFINISHED_INTENT_STATUSES as readonly string[]).includes(str(r.status)))) {
    const status = str(r.status);
    rows.push({
      intentId,
      fileName: str(field(r, "file_name", "fileName")) || intentId,
      fileRoot: str(field(r, "file_root", "fileRoot")),
      fileSize: num(field(r, "file_size", "fileSize")),
      status,
      deadlineUnix: num(field(r, "deadline_unix", "deadlineUnix")),
      lockedFeeWei: wei(field(r, "locked_fee_wei") ?? r.locked_fee),
      committedSegments: num(field(r, "committed_segments", "committedSegments")),
      segmentCount: Array.isArray(r.segments) ? r.segments.length : 0,
      encrypted: hasEncryption(r),
      segmentSize: num(field(r, "segment_size", "segmentSize")),
      durationSeconds: policyDuration(r),
      expiresAtUnix: num(field(r, "expires_at_unix", "expiresAtUnix")),
    });
  }
  return rows.sort((a, b) => a.deadlineUnix - b.deadlineUnix);
}

// Whether the value's text begins with decimal digits that include a non-zero one.
export function positiveWei(value: unknown): boolean {
  const digits = /^\d+/.exec(str(value));
  return digits !== null && /[1-9]/.test(digits[0]);
}

// The fee an intent cost: the paid fee when positive, else the locked fee when positive; only
// a text of decimal digits is given, else empty.
export function intentFeeWei(intent: unknown): string {
  const r = record(intent) ?? {};
  const paid = str(field(r, "paid_fee_wei") ?? r.paid_fee);
  const locked = str(field(r, "locked_fee_wei") ?? r.locked_fee);
  const chosen = positiveWei(paid) ? paid : positiveWei(locked) ? locked : "";
  return /^\d+$/.test(chosen) ? chosen : "";
}

export function readChainAssets(records: unknown, owner: string): ChainAssetRow[] {
  const wanted = typeof owner === "string" ? owner.trim().toLowerCase() : "";
  if (wanted === "") return [];
  const live = (r: IntentRecord) => {
    const storage = str(r.storage_status);
    return str(r.user).toLowerCase() === wanted && str(r.status) === FINALIZED && storage !== "deleted" && storage !== "terminating";
  };
  const rows: ChainAssetRow[] = [];
  for (const { r, intentId } of distinctIntents(records, live)) {
    const duration = policyDuration(r);
    const expiresAtUnix = num(field(r, "expires_at_unix", "expiresAtUnix"));
    const feeWei = intentFeeWei(r);
    const created = num(r.created_at_unix) * 1_000;
    rows.push({
      id: `chain:${intentId}`,
      intentId,
      fileName: str(field(r, "file_name", "fileName")) || intentId,
      fileRoot: str(field(r, "file_root", "fileRoot")),
      fileSize: num(field(r, "file_size", "fileSize")),
      access: hasEncryption(r) ? "private" : "public",
      // An encrypted file's content id is its own (its ciphertext is unique to its key).
      cidMode: hasEncryption(r) ? "unique" : "shared",
      storageClass: duration === 0 ? "permanent" : "standard",
      duration,
      ...(expiresAtUnix !== 0 ? { expiresAtUnix } : {}),
      ...(feeWei !== "" ? { feeWei } : {}),
      status: "active",
      chainOnly: true,
      createdAt: created,
      updatedAt: created,
    });
  }
  return rows;
}

export { assetVisibleTo, fallbackAssetOwner, inferredAssetOwner } from "./assetOwners";
