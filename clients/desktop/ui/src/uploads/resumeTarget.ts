// An unfinished earlier upload of the same file that a run may continue instead of creating a
// new intent: reading one from an intent view, deciding whether it fits the file, and the
// search through an explicit intent id, the resume record and the owner's intents.
import { ApiError } from "../chain/http/apiError";
import { asList, asObject, hasEncryptionRecord } from "../chain/answers";
import { base64ToBytes } from "../encoding/base64";
import { withFault } from "../lib/fault";
import { SEGMENT_TAG_BYTES } from "../lib/storageGeometry";

export interface ResumeTarget {
  intentId: string;
  fileRoot: string;
  // Stored sizes as the chain records them; 0 when absent.
  fileSize: number;
  segmentSize: number;
  // Length of the intent's segment list; 0 when absent.
  segmentCount: number;
  encrypted: boolean;
  // 32 bytes, for a private intent.
  nonceBase?: Uint8Array;
  // Wei as decimal text, "0" when absent.
  lockedFee: string;
  requiredDistinct: number;
}

// "nonce_unavailable": a private intent that still takes shards, whose view carries no nonce base
// to encrypt the remaining segments with (the gateway's view lacks its encryption record).
export type UploadResumeReason = "intent_finished" | "key_unavailable" | "nonce_unavailable";

export class UploadResumeError extends Error {
  override name = "UploadResumeError";
  constructor(readonly reason: UploadResumeReason) {
    super(`cannot resume upload: ${reason}`);
  }
}

export class ResumeMismatchError extends Error {
  override name = "ResumeMismatchError";
  constructor() {
    super("selected file does not match the unfinished upload");
  }
}

// The creation is on the chain but the intent is not visible yet: a later run finds it.
export function createUnconfirmedError(): ApiError {
  return withFault(new ApiError("create is on the chain but its intent is not visible yet; try again later", { code: "create_unconfirmed", retryable: true }), { id: "create_unconfirmed" });
}

const FINISHED = new Set(["finalized", "terminated", "expired", "settled"]);

// Whether an intent of this status takes no more shards: finalised, terminated, expired or
// settled.
export function isFinishedIntentStatus(status: unknown): boolean {
  return FINISHED.has(textOf(status).trim().toLowerCase());
}

function member(o: Record<string, unknown>, snake: string, camel: string): unknown {
  return o[snake] !== undefined ? o[snake] : o[camel];
}

function wholeNumber(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && /^\s*\d+\s*$/.test(value) ? Number(value) : NaN;
  return Number.isSafeInteger(n) && n >= 0 ? n : 0;
}

function textOf(value: unknown): string {
  return typeof value === "string" ? value : typeof value === "number" && Number.isFinite(value) ? String(value) : "";
}

function nonceBaseOf(encryption: Record<string, unknown>, view: Record<string, unknown>): Uint8Array | undefined {
  const raw = member(encryption, "nonce_base64", "nonceBase64") ?? member(view, "nonce_base64", "nonceBase64");
  if (typeof raw !== "string") return undefined;
  try {
    const bytes = base64ToBytes(raw.trim());
    return bytes.length === 32 ? bytes : undefined;
  } catch {
    return undefined;
  }
}

// The distinct miners a segment must reach: those assigned to the intent, at most 3, at least 1.
export function requiredDistinctForView(view: unknown): number {
  const miners = new Set<string>();
  for (const raw of asList(asObject(view).assignments)) {
    const a = asObject(raw);
    const address = textOf(member(a, "miner_address", "minerAddress"))
      .trim()
      .toLowerCase();
    if (address !== "") miners.add(address);
  }
  return miners.size === 0 ? 1 : Math.min(3, miners.size);
}

// Why an intent view offers no target: "intent_finished" for a finished intent,
// "nonce_unavailable" for a private one whose nonce base cannot be read; null when it offers one.
export function resumeBlocker(view: unknown): UploadResumeReason | null {
  const v = asObject(view);
  if (isFinishedIntentStatus(v.status)) return "intent_finished";
  if (hasEncryptionRecord(v.encryption) && !nonceBaseOf(asObject(v.encryption), v)) return "nonce_unavailable";
  return null;
}

// The target an intent view offers, or null when the intent is finished or its private nonce
// base is unreadable.
export function readResumeTarget(intentId: string, view: unknown): ResumeTarget | null {
  const v = asObject(view);
  if (isFinishedIntentStatus(v.status)) return null;
  const encrypted = hasEncryptionRecord(v.encryption);
  let nonceBase: Uint8Array | undefined;
  if (encrypted) {
    nonceBase = nonceBaseOf(asObject(v.encryption), v);
    if (!nonceBase) return null;
  }
  const locked = textOf(v.locked_fee_wei).trim() || textOf(v.locked_fee).trim() || "0";
  const target: ResumeTarget = {
    intentId,
    fileRoot: textOf(member(v, "file_root", "fileRoot")),
    fileSize: wholeNumber(member(v, "file_size", "fileSize")),
    segmentSize: wholeNumber(member(v, "segment_size", "segmentSize")),
    segmentCount: Array.isArray(v.segments) ? v.segments.length : 0,
    encrypted,
    lockedFee: locked,
    requiredDistinct: requiredDistinctForView(v),
  };
  if (nonceBase) target.nonceBase = nonceBase;
  return target;
}

// Whether a file of `plainSize` plaintext bytes is the one the target stores.
export function matchesResumePlainSize(target: ResumeTarget, plainSize: number): boolean {
  const stored = target.fileSize;
  if (!Number.isSafeInteger(stored) || stored <= 0) return false;
  if (!target.encrypted) return stored === plainSize;
  if (target.segmentSize <= SEGMENT_TAG_BYTES) return false;
  return stored === plainSize + SEGMENT_TAG_BYTES * Math.ceil(stored / target.segmentSize);
}

// The gateway calls the search uses (ChainApi has them).
export interface ResumeGateway {
  getIntent(id: string, options?: { signal?: AbortSignal | null }): Promise<unknown>;
  listUserIntents(owner: string, options?: { signal?: AbortSignal | null }): Promise<unknown>;
}

// The view of one intent id: none when the gateway does not know the intent (404); every
// other failure is the run's.
async function lookupResumeView(api: ResumeGateway, intentId: string, signal?: AbortSignal | null): Promise<{ id: string; view: unknown } | null> {
  // Query views write ids with their kind prefix; the intent route takes the bare hex.
  const id = intentId.trim().replace(/^intent_/, "");
  try {
    return { id, view: await api.getIntent(id, { signal: signal ?? null }) };
  } catch (err) {
    if (err instanceof ApiError && err.status === 404) return null;
    throw err;
  }
}

// The target of one intent id: none when the gateway does not know the intent (404) or its
// view offers none; every other failure is the run's.
export async function lookupResumeTarget(api: ResumeGateway, intentId: string, signal?: AbortSignal | null): Promise<ResumeTarget | null> {
  const found = await lookupResumeView(api, intentId, signal);
  return found ? readResumeTarget(found.id, found.view) : null;
}

function intentIdOf(entry: Record<string, unknown>): string {
  return textOf(member(entry, "intent_id", "intentId")).trim();
}

// The newest of the owner's intents with this file root that can be continued. Each candidate
// is read in full (the list's entries need not carry the encryption record).
export async function findResumeTargetByFileRoot(api: ResumeGateway, owner: string, fileRoot: string, signal?: AbortSignal | null): Promise<ResumeTarget | null> {
  const root = fileRoot.trim();
  if (root === "") return null;
  const entries = asList(asObject(await api.listUserIntents(owner, { signal: signal ?? null })).intents)
    .map(asObject)
    .filter((e) => textOf(member(e, "file_root", "fileRoot")) === root && intentIdOf(e) !== "");
  const dated = entries.map((e, i) => ({ e, i, at: wholeNumber(member(e, "created_at_unix", "createdAtUnix")) }));
  dated.sort((a, b) => b.at - a.at || a.i - b.i);
  for (const { e } of dated) {
    const target = await lookupResumeTarget(api, intentIdOf(e), signal);
    if (target) return target;
  }
  return null;
}

// The parts of a stored resume record the search reads.
export interface ResumeRecordView {
  intentId: string;
  fileRoot: string;
  createTxHash?: string;
}

export interface ResumeSearch {
  owner: string;
  plainSize: number;
  // Whether this run stores a private file.
  private: boolean;
  resume?: boolean;
  resumeIntentId?: string;
  signal?: AbortSignal | null;
}

export interface ResumeSearchDeps {
  // The run's resume record; a failing load counts as none.
  loadRecord: () => Promise<ResumeRecordView | null>;
  // The data key of a private target, unwrapped from its key envelopes; absent when the run
  // holds no owner key material. An ApiError fails the run; any other failure means no key.
  unwrapDataKey?: (target: ResumeTarget) => Promise<Uint8Array | null>;
  // Whether the signed creation transaction of a record is on the chain; a failure to decide
  // fails the run.
  reconcileCreate: (txHash: string) => Promise<boolean>;
}

export interface ResumeChoice {
  target: ResumeTarget | null;
  // The unwrapped data key of a private target (with the target's nonce base it replaces the
  // caller's encryption keys).
  dataKey: Uint8Array | null;
}

const NONE: ResumeChoice = { target: null, dataKey: null };

async function unwrapped(deps: ResumeSearchDeps, target: ResumeTarget): Promise<Uint8Array | null> {
  if (!target.nonceBase || !deps.unwrapDataKey) return null;
  try {
    return await deps.unwrapDataKey(target);
  } catch (err) {
    if (err instanceof ApiError) throw err;
    return null;
  }
}

// The target the run continues, if any, by the rules: an explicit intent must be continuable,
// fit the file and (private) have its key, else the run fails; a target found through the
// resume record is taken when it fits, and dropped silently when it cannot be continued.
export async function findResumeTarget(api: ResumeGateway, search: ResumeSearch, deps: ResumeSearchDeps): Promise<ResumeChoice> {
  const { owner, plainSize, signal } = search;
  const explicit = (search.resumeIntentId ?? "").trim();
  if (explicit !== "") {
    const found = await lookupResumeView(api, explicit, signal);
    const target = found ? readResumeTarget(found.id, found.view) : null;
    if (!target) throw new UploadResumeError((found && resumeBlocker(found.view)) || "intent_finished");
    if (!matchesResumePlainSize(target, plainSize)) throw new ResumeMismatchError();
    if (!target.encrypted) return { target, dataKey: null };
    const dataKey = await unwrapped(deps, target);
    if (!dataKey) throw new UploadResumeError("key_unavailable");
    return { target, dataKey };
  }
  if (search.resume === false) return NONE;
  let record: ResumeRecordView | null;
  try {
    record = await deps.loadRecord();
  } catch {
    record = null;
  }
  if (!record) return NONE;
  const recordIntent = (record.intentId ?? "").trim();
  if (recordIntent !== "") {
    const target = await lookupResumeTarget(api, recordIntent, signal);
    if (!target) return NONE;
    if (!matchesResumePlainSize(target, plainSize)) throw new ResumeMismatchError();
    if (target.encrypted !== search.private) return NONE;
    if (!target.encrypted) return { target, dataKey: null };
    const dataKey = await unwrapped(deps, target);
    return dataKey ? { target, dataKey } : NONE;
  }
  const root = (record.fileRoot ?? "").trim();
  if (root === "") return NONE;
  let target = await findResumeTargetByFileRoot(api, owner, root, signal);
  const txHash = (record.createTxHash ?? "").trim();
  if (!target && txHash !== "") {
    if (await deps.reconcileCreate(txHash)) {
      target = await findResumeTargetByFileRoot(api, owner, root, signal);
      if (!target) throw createUnconfirmedError();
    }
  }
  if (!target) return NONE;
  if (!matchesResumePlainSize(target, plainSize) || target.encrypted !== search.private) throw new ResumeMismatchError();
  if (!target.encrypted) return { target, dataKey: null };
  const dataKey = await unwrapped(deps, target);
  if (!dataKey) throw new UploadResumeError("key_unavailable");
  return { target, dataKey };
}
