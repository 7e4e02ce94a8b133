// Sends one shard to the miner of its slot and brings back the miner's signed receipt: first
// through the upload sidecar when the shell has one, else through the gateway's relay (a miner
// without a usable public endpoint) or straight to the miner's own /upload, each request with
// the shard's upload authorisation. Shards above one
// chunk (512 KiB) go in chunks that the miner stages, so a broken transfer goes on from the
// bytes the miner already holds; transient failures are repeated with back-off.
import { abortError, backoffDelay, isAbortError, sleep } from "../lib/async";
import { ApiError } from "../chain/http/apiError";
import { parseUrl } from "../chain/gatewayUrl";
import { isUsableMinerEndpoint } from "../chain/minerEndpoint";
import { base64ToBytes } from "../encoding/base64";
import { withShardData } from "../chain/shardBody";
import { chunkBase64Of } from "./shardChunkBase64";
import { withShardUploadClaim } from "./shardClaims";
import { CHUNK_RESUME_ATTEMPTS, DEFAULT_SHARD_RETRIES, RETRY_BASE_DELAY_MS, RETRY_MAX_DELAY_MS, isRetryableShardError } from "./shardRetry";
import type { DirectUploadBridge, ShardAssignment, ShardAuthSource, ShardGateway, ShardTransportLabel, ShardUploadDocument, ShardUploadOutcome } from "./shardTypes";
import { sidecarWouldTry, uploadShardViaSidecar } from "./sidecarUpload";

export const SHARD_CHUNK_BYTES = 524_288;

export interface ShardSendOptions {
  retries?: number;
  baseDelayMs?: number;
  signal?: AbortSignal | null;
  auth: ShardAuthSource;
  // The native direct upload; the page's desktop bridge when absent (none outside the shell).
  bridge?: DirectUploadBridge;
  // Miners on loopback, private or link-local addresses are sent to directly (a development
  // network on one machine, tests); else only the relay reaches them.
  allowLocalEndpoints?: boolean;
}

export interface ChunkedShardSendOptions extends ShardSendOptions {
  chunkBytes?: number;
  // The shard's bytes. When given, the document's `dataBase64` may be empty: each request's
  // base64 is then made once, from these bytes (the whole shard's only when it goes whole or
  // to the sidecar, else each chunk's).
  data?: Uint8Array;
  // No miner can hold any byte of the shard yet (an intent this run created): the first chunk is
  // sent without the probe of what the miner holds. A miner that does hold some answers the
  // first chunk with a conflict naming its count, which is then taken as after any conflict.
  unstaged?: boolean;
}

export type ShardTransportKind = "relay" | "direct";

// Whether the shard may go straight to `endpoint`: a public one, or with `allowLocal` any http(s)
// address with a host.
export function directEndpointUsable(endpoint: string, allowLocal = false): boolean {
  if (isUsableMinerEndpoint(endpoint)) return true;
  if (!allowLocal) return false;
  const url = parseUrl(String(endpoint ?? "").trim());
  return url !== undefined && (url.protocol === "http:" || url.protocol === "https:") && url.hostname !== "";
}

export function shardTransport(assignment: ShardAssignment, allowLocalEndpoints = false): ShardTransportKind {
  const miner = (assignment.minerAddress ?? "").trim();
  return miner !== "" && !directEndpointUsable(assignment.endpoint, allowLocalEndpoints) ? "relay" : "direct";
}

function transportLabel(kind: ShardTransportKind, assignment: ShardAssignment): ShardTransportLabel {
  return kind === "relay" && (assignment.minerAddress ?? "").trim() !== "" ? "gatewayRelay" : "minerDirect";
}

function outcomeOf(assignment: ShardAssignment, shardSize: number, receipt: unknown, attempts: number, transport: ShardTransportLabel): ShardUploadOutcome {
  return { receipt, endpoint: assignment.endpoint, attempts, shardSize, transport };
}

function chunkSizeOf(options: ChunkedShardSendOptions): number {
  return Math.max(1, Math.trunc(Number(options.chunkBytes ?? SHARD_CHUNK_BYTES)) || 1);
}

function checkSignal(signal?: AbortSignal | null): void {
  if (signal?.aborted) throw abortError();
}

function sidecar(gateway: ShardGateway, doc: ShardUploadDocument, assignment: ShardAssignment, o: ShardSendOptions, data?: Uint8Array): Promise<unknown> {
  return uploadShardViaSidecar(gateway, doc, assignment, o.auth, o.signal, o.bridge, data);
}

async function relayHeaders(doc: ShardUploadDocument, assignment: ShardAssignment, auth: ShardAuthSource): Promise<Record<string, string>> {
  return auth.headers(await auth.authorize(doc, assignment));
}

// A miner enforces upload authorisation by default and refuses a direct upload without one, so
// direct requests carry the same headers as the relay's when the run can sign; a run without a
// signing key sends none, which only a miner that checks nothing accepts.
async function directHeaders(doc: ShardUploadDocument, assignment: ShardAssignment, auth: ShardAuthSource): Promise<Record<string, string> | undefined> {
  try {
    return auth.headers(await auth.authorize(doc, assignment));
  } catch {
    return undefined;
  }
}

function requestOptions(signal: AbortSignal | null | undefined, authHeaders?: Record<string, string>) {
  const out: { signal?: AbortSignal | null; authHeaders?: Record<string, string> } = {};
  if (signal) out.signal = signal;
  if (authHeaders) out.authHeaders = authHeaders;
  return out;
}

export function uploadShardWithRetry(gateway: ShardGateway, doc: ShardUploadDocument, assignment: ShardAssignment, options: ShardSendOptions): Promise<ShardUploadOutcome> {
  return withShardUploadClaim(gateway, doc, assignment, () => uploadShardWithRetryUnclaimed(gateway, doc, assignment, options));
}

// Whole-shard sending: at most retries + 1 attempts, each with the sidecar first.
export async function uploadShardWithRetryUnclaimed(gateway: ShardGateway, doc: ShardUploadDocument, assignment: ShardAssignment, options: ShardSendOptions): Promise<ShardUploadOutcome> {
  const retries = Math.max(0, Math.trunc(Number(options.retries ?? DEFAULT_SHARD_RETRIES)) || 0);
  const baseDelay = options.baseDelayMs ?? RETRY_BASE_DELAY_MS;
  const { signal, auth } = options;
  const kind = shardTransport(assignment, options.allowLocalEndpoints === true);
  const label = transportLabel(kind, assignment);
  const outcome = (receipt: unknown, attempts: number, transport: ShardTransportLabel) => outcomeOf(assignment, doc.shardSize, receipt, attempts, transport);
  for (let attempt = 1; ; attempt++) {
    checkSignal(signal);
    const viaSidecar = await sidecar(gateway, doc, assignment, options);
    if (viaSidecar !== null && viaSidecar !== undefined) return outcome(viaSidecar, attempt, "p2pDirect");
    try {
      const receipt =
        kind === "relay"
          ? await gateway.uploadShardViaGateway(doc, assignment.minerAddress, requestOptions(signal, await relayHeaders(doc, assignment, auth)))
          : await gateway.uploadShard(doc, assignment.endpoint, requestOptions(signal, await directHeaders(doc, assignment, auth)));
      return outcome(receipt, attempt, label);
    } catch (err) {
      if (isAbortError(err) || signal?.aborted) throw abortError();
      if (attempt > retries || !isRetryableShardError(err)) throw err;
      await sleep(backoffDelay(baseDelay, attempt, RETRY_MAX_DELAY_MS), signal);
    }
  }
}

export function uploadShardChunked(gateway: ShardGateway, doc: ShardUploadDocument, assignment: ShardAssignment, options: ChunkedShardSendOptions): Promise<ShardUploadOutcome> {
  const chunk = chunkSizeOf(options);
  // base64 length gives the byte length without decoding: whole shards skip the chunk path.
  const length = options.data ? options.data.length : decodedLength(doc.dataBase64);
  if (length <= chunk) return uploadShardWithRetry(gateway, wholeDocument(doc, options.data), assignment, options);
  return withShardUploadClaim(gateway, doc, assignment, () => uploadShardChunkedUnclaimed(gateway, doc, assignment, options));
}

// The document carrying the whole shard in base64.
function wholeDocument(doc: ShardUploadDocument, data?: Uint8Array): ShardUploadDocument {
  return data && doc.dataBase64 === "" ? withShardData(doc, data) : doc;
}

function decodedLength(text: string): number {
  const padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  return Math.max(0, Math.floor((text.length * 3) / 4) - padding);
}

// The staged byte count a miner's 409 answer carries ({"received": n}), when it is a whole
// number within the shard; else null.
function conflictOffset(err: ApiError, length: number): number | null {
  const body = err.body;
  const received = body !== null && typeof body === "object" ? (body as { received?: unknown }).received : undefined;
  return typeof received === "number" && Number.isSafeInteger(received) && received >= 0 && received <= length ? received : null;
}

// What the miner reports to hold of the shard, when that lies above `floor` and within the
// shard; else `floor`. A probe that fails tells nothing.
async function probedOffset(gateway: ShardGateway, doc: ShardUploadDocument, endpoint: string, floor: number, length: number, signal?: AbortSignal | null): Promise<number> {
  try {
    const { received } = await gateway.probeShardUpload(doc.intentId, doc.shardHash, endpoint, requestOptions(signal));
    return received > floor && received <= length ? received : floor;
  } catch {
    return floor;
  }
}

// Chunked sending. Every chunk may be sent up to CHUNK_RESUME_ATTEMPTS more times after a
// failure; the count starts again once the shard gets further than it ever got before (a chunk
// taken, or a miner's answer naming at least a chunk more than the shard ever reached), so a long
// shard is not ended by failures spread over its chunks, while a miner that keeps sending the
// shard back to an offset it already passed (a 409 with a lower or the same count), or a few
// bytes further each time, uses up the count instead of restarting it. The outcome's `attempts`
// counts every request of the shard.
export async function uploadShardChunkedUnclaimed(gateway: ShardGateway, doc: ShardUploadDocument, assignment: ShardAssignment, options: ChunkedShardSendOptions): Promise<ShardUploadOutcome> {
  const chunk = chunkSizeOf(options);
  const baseDelay = options.baseDelayMs ?? RETRY_BASE_DELAY_MS;
  const { signal, auth } = options;
  // The sidecar only when it would be tried; the shard's bytes go to it in pieces.
  const tryNative = !options.data || sidecarWouldTry(assignment, options.bridge);
  const viaSidecar = tryNative ? await sidecar(gateway, doc, assignment, options, options.data) : null;
  if (viaSidecar !== null && viaSidecar !== undefined) {
    return outcomeOf(assignment, doc.shardSize, viaSidecar, 1, "p2pDirect");
  }
  const bytes = options.data ?? base64ToBytes(doc.dataBase64);
  const length = bytes.length;
  const kind = shardTransport(assignment, options.allowLocalEndpoints === true);
  const label = transportLabel(kind, assignment);
  const outcome = (receipt: unknown, attempts: number) => outcomeOf(assignment, length, receipt, attempts, label);
  const send = async (offset: number, data: Uint8Array, final: boolean): Promise<unknown> => {
    const part: ShardUploadDocument = withShardData(doc, data, chunkBase64Of(bytes, offset, offset + data.length));
    if (kind === "relay") {
      const headers = await relayHeaders(doc, assignment, auth);
      return gateway.uploadShardChunkViaGateway(part, assignment.minerAddress, offset, final, requestOptions(signal, headers));
    }
    // The miner binds a staged shard to the client and signer of its first chunk (offset 0) and
    // checks later chunks against that binding, so only the first chunk is signed; a later one
    // signed by anyone else would be refused, an unsigned one rides on the first's.
    const headers = offset === 0 ? await directHeaders(doc, assignment, auth) : undefined;
    return gateway.uploadShardChunk(part, assignment.endpoint, offset, final, requestOptions(signal, headers));
  };

  let offset = 0;
  let requests = 0;
  if (kind === "direct" && options.unstaged !== true) offset = await probedOffset(gateway, doc, assignment.endpoint, 0, length, signal);
  // The furthest offset the shard reached, and the failures since it last got beyond it.
  let furthest = offset;
  let failures = 0;
  // Moves to `next`; a step past the furthest offset restarts the count when a chunk was taken
  // there, or when the miner's word moves it a whole chunk on.
  const moveTo = (next: number, taken: boolean) => {
    if (next > furthest && (taken || next >= Math.min(length, furthest + chunk))) {
      furthest = next;
      failures = 0;
    }
    offset = next;
  };
  while (offset < length) {
    const end = Math.min(length, offset + chunk);
    const final = end === length;
    for (;;) {
      checkSignal(signal);
      requests++;
      try {
        const answer = await send(offset, bytes.subarray(offset, end), final);
        if (final) return outcome(answer, requests);
        moveTo(end, true);
        break;
      } catch (err) {
        if (isAbortError(err) || signal?.aborted) throw abortError();
        failures++;
        // The miner holds another offset: the probe below finds it.
        const conflict = err instanceof ApiError && err.status === 409;
        if (failures > CHUNK_RESUME_ATTEMPTS || !(isRetryableShardError(err) || conflict)) throw err;
        await sleep(backoffDelay(baseDelay, failures, RETRY_MAX_DELAY_MS), signal);
        // The miner's conflict answer names what it holds; the relay has no probe, so without
        // this a shard staged in part by an earlier run could never be finished through it.
        const held = conflict ? conflictOffset(err, length) : null;
        if (held !== null && held !== offset) {
          moveTo(held, false);
          break;
        }
        if (kind === "direct") {
          const moved = await probedOffset(gateway, doc, assignment.endpoint, offset, length);
          if (moved !== offset) {
            moveTo(moved, false);
            break;
          }
        }
      }
    }
  }
  // The miner already holds every byte (a probe said so): one empty final request asks it to
  // take the staged shard and sign its receipt.
  checkSignal(signal);
  requests++;
  return outcome(await send(length, new Uint8Array(0), true), requests);
}
