// A shard through the desktop shell's upload sidecar (the native command uploads_direct), which
// pushes it to the miner over the peer-to-peer network. The sidecar is a shortcut, never a
// requirement: whatever keeps it from delivering gives null, and the caller goes on with the
// relay or the miner's own endpoint. Answers that show it cannot help for a while switch it off
// for 5 minutes, for every miner or for the one miner without a route.
import { abortError, isAbortError } from "../lib/async";
import { desktopBridge } from "../bridge/install";
import type { DirectUploadBridge, ShardAssignment, ShardAuthSource, ShardGateway, ShardUploadDocument } from "./shardTypes";

export const SIDECAR_COOLDOWN_MS = 300_000;

// The payload of uploads_direct.
export interface DirectUploadRequest {
  gateway: string;
  intent_id: string;
  segment_id: number;
  segment_root: string;
  shard_index: number;
  shard_hash: string;
  shard_size: number;
  // The shard as text, or as bytes that the bridge sends in pieces (`data`).
  data_base64?: string;
  data?: Uint8Array;
  request_id: string;
  auth: { signature: string; nonce: string; expiry: number };
}

// The native answer: `receipt` when `ok`, else an error `code`.
export interface DirectUploadResult {
  ok: boolean;
  receipt?: unknown;
  code?: string;
  error?: string;
  status?: number;
}

// Page-wide: before this time the sidecar is tried for no miner; per miner address, before its
// time the sidecar is not tried for that miner.
let sidecarPlanUnavailableUntil = 0;
const sidecarNoRouteUntil = new Map<string, number>();

// Forgets every cooldown (a new page, and tests).
export function resetSidecarCooldowns(): void {
  sidecarPlanUnavailableUntil = 0;
  sidecarNoRouteUntil.clear();
}

export function sidecarRequestId(): string {
  const uuid = globalThis.crypto?.randomUUID;
  if (typeof uuid === "function") return uuid.call(globalThis.crypto);
  return `sidecar-${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

// A promise that fails with the abort error when the signal fires (at once when it already
// has), and `release` to detach it once the race it serves is over.
export function abortPromise(signal?: AbortSignal | null): { promise: Promise<never>; release: () => void } {
  let onAbort = () => {};
  const promise = new Promise<never>((_resolve, reject) => {
    if (signal?.aborted) {
      reject(abortError());
      return;
    }
    onAbort = () => reject(abortError());
    signal?.addEventListener("abort", onAbort, { once: true });
  });
  // The race that uses it reports the abort; an unraced one must not surface as unhandled.
  promise.catch(() => {});
  return { promise, release: () => signal?.removeEventListener("abort", onAbort) };
}

function isObjectValue(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function coolingDown(miner: string, now: number): boolean {
  if (now < sidecarPlanUnavailableUntil) return true;
  return now < (sidecarNoRouteUntil.get(miner) ?? 0);
}

function directRequest(gateway: ShardGateway, doc: ShardUploadDocument, auth: { signature: string; nonce: unknown; expiry: number }, requestId: string, data?: Uint8Array): DirectUploadRequest {
  const shard = data && doc.dataBase64 === "" ? { data } : { data_base64: doc.dataBase64 };
  return {
    gateway: gateway.getBaseUrl(),
    intent_id: doc.intentId,
    segment_id: doc.segmentId,
    segment_root: doc.segmentRoot,
    shard_index: doc.shardIndex,
    shard_hash: doc.shardHash,
    shard_size: doc.shardSize,
    ...shard,
    request_id: requestId,
    auth: { signature: auth.signature, nonce: String(auth.nonce), expiry: Number(auth.expiry) },
  };
}

// Whether `uploadShardViaSidecar` would try the sidecar for this miner now (a bridge that can,
// a miner address, no cooldown), so a caller can skip making the whole shard's document.
export function sidecarWouldTry(assignment: ShardAssignment, bridge: DirectUploadBridge | undefined = desktopBridge()): boolean {
  const miner = (assignment.minerAddress ?? "").trim().toLowerCase();
  return !!bridge && typeof bridge.uploadDirect === "function" && miner !== "" && !coolingDown(miner, Date.now());
}

// `data`, when given, is the shard of a document without its text (`dataBase64` empty): the
// bridge sends it in pieces instead of one message of the whole shard's base64.
export async function uploadShardViaSidecar(
  gateway: ShardGateway,
  doc: ShardUploadDocument,
  assignment: ShardAssignment,
  auth: ShardAuthSource,
  signal?: AbortSignal | null,
  bridge: DirectUploadBridge | undefined = desktopBridge(),
  data?: Uint8Array,
): Promise<unknown> {
  const miner = (assignment.minerAddress ?? "").trim().toLowerCase();
  if (!bridge || typeof bridge.uploadDirect !== "function" || miner === "") return null;
  if (signal?.aborted) throw abortError();
  if (coolingDown(miner, Date.now())) return null;
  let authorization;
  try {
    authorization = await auth.authorize(doc, assignment);
  } catch {
    return null;
  }
  if (signal?.aborted) throw abortError();
  const requestId = sidecarRequestId();
  const cancel = () => {
    Promise.resolve()
      .then(() => bridge.cancelDirect(requestId))
      .catch(() => {});
  };
  signal?.addEventListener("abort", cancel, { once: true });
  const aborted = abortPromise(signal);
  try {
    const answer = await Promise.race([bridge.uploadDirect(directRequest(gateway, doc, authorization, requestId, data)), aborted.promise]);
    const result = (isObjectValue(answer) ? answer : {}) as Partial<DirectUploadResult>;
    if (result.ok === true && isObjectValue(result.receipt)) return result.receipt;
    const until = Date.now() + SIDECAR_COOLDOWN_MS;
    if (result.code === "plan_unavailable" || result.code === "sidecar_unavailable") sidecarPlanUnavailableUntil = until;
    if (result.code === "no_p2p_route") sidecarNoRouteUntil.set(miner, until);
    if (result.code === "aborted" && signal?.aborted) throw abortError();
    return null;
  } catch (err) {
    if (signal?.aborted || isAbortError(err)) {
      cancel();
      throw abortError();
    }
    return null;
  } finally {
    signal?.removeEventListener("abort", cancel);
    aborted.release();
  }
}
