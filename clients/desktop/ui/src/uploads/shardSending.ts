// Sending an intent's shards: the slot assignments, the segment loop (encode, send six shards in
// parallel, check every receipt against the plan and its miner's signature), batch commits every
// 32 receipts, and the final check that every segment is stored on enough distinct miners.
import { sha256 } from "@noble/hashes/sha2";
import { isAbortError, sleep, throwIfAborted } from "../lib/async";
import { ApiError } from "../chain/http/apiError";
import { asList, asObject } from "../chain/answers";
import { endpointOrigin } from "../chain/gatewayUrl";
import { isUsableMinerEndpoint } from "../chain/minerEndpoint";
import { accountBech32 } from "../chain/tx/addresses";
import { bytesToBase64, utf8Bytes } from "../encoding/base64";
import { bytesToHexString } from "../encoding/hex";
import { type BatchCommitInput, COMMIT_BATCH_SIZE, commitBatch, MinerRegistry, type BatchRow } from "./batchCommit";
import type {
  ConcurrencyRunner,
  ResumeRecordWriter,
  SegmentPipeline,
  ShardAssignment,
  ShardSender,
  ShardUploadOutcome,
  StoredShardState,
  UploadAuthResolver,
  UploadGateway,
  UploadPlan,
  UploadProgressSink,
  UploadTxExecutor,
} from "./engineSeams";
import { storagePolicy, storagePolicyJson } from "./intentCreation";
import { type ExpectedReceipt, normalizedAddress, ReceiptCheckError } from "./receiptCheck";
import { checkMinerReceipt } from "./signaturePool";
import { SlotGate } from "./shardConcurrency";
import { DEFAULT_SHARD_RETRIES, RETRY_BASE_DELAY_MS } from "./shardRetry";
import { SHARD_CHUNK_BYTES } from "./shardTransport";
import type { InclusionOptions } from "./txOutcome";

export type AssignmentMap = Map<string, ShardAssignment>;

const NOTE_LIMIT = 6;

export const LEGACY_SHARD_HASH = "storage node returned a shard hash that does not match the plan; the node is still on the legacy sha256(shard) protocol and must be upgraded";
export const SECTOR_COMMITMENT_MISMATCH = "storage node sector commitment does not match shard_hash";

export function slotKey(segment: number, shard: number): string {
  return `${segment}:${shard}`;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function slotNumber(value: unknown): number {
  if (value === undefined || value === null) return -1;
  return typeof value === "number" ? value : Number(value);
}

export function readAssignmentEndpoints(view: unknown): AssignmentMap {
  const map: AssignmentMap = new Map();
  for (const raw of asList(asObject(view).assignments)) {
    const a = asObject(raw);
    const endpoint = text(a.endpoint).trim().replace(/\/$/, "");
    const minerAddress = text(a.miner_address ?? a.minerAddress).trim();
    if (endpoint === "" && minerAddress === "") continue;
    const segment = slotNumber(a.segment_id ?? a.segmentId);
    const shard = slotNumber(a.shard_index ?? a.shardIndex);
    if (!Number.isInteger(segment) || !Number.isInteger(shard)) continue;
    const id = a.miner_id ?? a.minerId;
    const minerId = typeof id === "number" && Number.isSafeInteger(id) && id > 0 ? id : 0;
    map.set(slotKey(segment, shard), { endpoint, minerAddress, minerId });
  }
  return map;
}

export async function resolveAssignments(
  api: Pick<UploadGateway, "getIntent" | "getActiveMiners">,
  intentId: string,
  segments: number,
  shardsPerSegment: number,
  signal?: AbortSignal | null,
  tries = 3,
): Promise<AssignmentMap> {
  const needed = segments * shardsPerSegment;
  let map: AssignmentMap = new Map();
  for (let attempt = 1; attempt <= tries; attempt++) {
    throwIfAborted(signal);
    let view: unknown = {};
    try {
      view = await api.getIntent(intentId, { signal: signal ?? null });
    } catch (err) {
      if (isAbortError(err)) throw err;
    }
    map = readAssignmentEndpoints(view);
    if (map.size >= needed) return map;
    if (attempt < tries) await sleep(250 * attempt, signal);
  }
  let miners: { endpoint: string; address: string }[] = [];
  try {
    miners = await api.getActiveMiners({ signal: signal ?? null });
  } catch (err) {
    if (isAbortError(err)) throw err;
  }
  if (miners.length === 0) return map;
  let counter = 0;
  for (let segment = 0; segment < segments; segment++) {
    for (let shard = 0; shard < shardsPerSegment; shard++, counter++) {
      const key = slotKey(segment, shard);
      if (map.has(key)) continue;
      const m = miners[counter % miners.length]!;
      map.set(key, { endpoint: m.endpoint, minerAddress: m.address, minerId: 0 });
    }
  }
  return map;
}

// The number of miners flagged routing-eligible, or null when none carries the flag or the
// list cannot be read.
export async function liveRoutingEligibleMiners(api: Pick<UploadGateway, "getMiners">, signal?: AbortSignal | null): Promise<number | null> {
  try {
    const count = (await api.getMiners({ signal: signal ?? null })).filter((m) => asObject(m).routing_eligible === true).length;
    return count > 0 ? count : null;
  } catch (err) {
    if (isAbortError(err)) throw err;
    return null;
  }
}

export function effectiveDistinctMiners(required: number, live: number | null): number {
  return live !== null && live > 0 && live < required ? live : required;
}

export function requiredDistinctMiners(assignments: AssignmentMap): number {
  const miners = new Set<string>();
  for (const a of assignments.values()) {
    const m = a.minerAddress.trim().toLowerCase();
    if (m !== "") miners.add(m);
  }
  return miners.size === 0 ? 1 : Math.min(3, miners.size);
}

export function policyHash(durationSeconds?: number): string {
  return bytesToHexString(sha256(utf8Bytes(storagePolicyJson(storagePolicy(durationSeconds)))));
}

function plainHash(value: unknown): string {
  const t = text(value).trim().toLowerCase();
  return t.startsWith("0x") ? t.slice(2) : t;
}

function errorMessage(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export interface ShardPhaseInput {
  api: UploadGateway;
  master: string;
  intentId: string;
  plan: UploadPlan;
  encrypted: boolean;
  dataShards: number;
  parityShards: number;
  durationSeconds?: number;
  stored: StoredShardState;
  pipeline: SegmentPipeline;
  sendShard: ShardSender;
  runWithConcurrency: ConcurrencyRunner;
  // Shards in flight per segment, already clamped (`clampConcurrency`).
  workers: number;
  // The intent was created by this run, so no miner holds any of its shards yet.
  freshIntent?: boolean;
  // Segment 0 already prepared for sending from the first chain value (`prepareSegment`),
  // started while the intent was being created; used when segment 0 is to be sent.
  firstSegment?: Promise<PreparedSegment>;
  shardRetries?: number;
  retryBaseDelayMs?: number;
  shardChunkBytes?: number;
  auth: UploadAuthResolver;
  exec: UploadTxExecutor;
  progress: UploadProgressSink;
  writeResume: ResumeRecordWriter;
  // How long and how often to wait for each batch commit's block result.
  commitInclusion?: InclusionOptions;
  signal?: AbortSignal | null;
}

export interface ShardPhaseResult {
  // The batch commits' transactions, in order.
  txHashes: string[];
  segmentsDone: number;
  shardsDone: number;
  bytesDone: number;
  transports: string[];
  endpoints: string[];
}

// A receipt's signer, or why it stores nothing (`refused`), or a fault in the check itself
// (`failure`), which fails the run.
type ReceiptSigner = { address: string } | { refused: ReceiptCheckError } | { failure: unknown };

async function receiptSigner(receipt: unknown, expected: ExpectedReceipt): Promise<ReceiptSigner> {
  try {
    return { address: await checkMinerReceipt(receipt, expected) };
  } catch (err) {
    return err instanceof ReceiptCheckError ? { refused: err } : { failure: err };
  }
}

// A shard the miner took: its outcome and the check of its receipt (under way while the other
// shards are sent; it never rejects).
interface SentShard {
  outcome: ShardUploadOutcome;
  signer: Promise<ReceiptSigner>;
}

interface SegmentTally {
  miners: Set<string>;
  count: number;
}

// A segment's shards for sending and the chain value after it.
export interface PreparedSegment {
  shards: Uint8Array[];
  chain: Uint8Array;
}

// The length of each shard of stored segment `i`: what the plan's stored file holds of the
// segment, cut into `dataShards` equal pieces (the last zero-filled).
export function plannedShardLength(plan: Pick<UploadPlan, "segmentSize" | "cipherLength">, dataShards: number, i: number): number {
  return Math.ceil(Math.max(0, Math.min(plan.segmentSize, plan.cipherLength - plan.segmentSize * i)) / Math.max(1, dataShards));
}

// Segment `index` read, encrypted after `previousChain` (a private file's) and encoded.
export async function prepareSegment(pipeline: SegmentPipeline, encrypted: boolean, index: number, previousChain: Uint8Array): Promise<PreparedSegment> {
  const plain = await pipeline.readSegment(index);
  if (!encrypted) return { shards: await pipeline.encodeShards(plain, index), chain: previousChain };
  const stored = await pipeline.encryptSegment(plain, index, previousChain);
  const chain = await pipeline.segmentChainNext(stored, index);
  return { shards: await pipeline.encodeShards(stored, index), chain };
}

// Sends every shard of the segments not done yet and commits their receipts; fails retryably
// when some segment stays short.
export async function sendAndCommitShards(input: ShardPhaseInput): Promise<ShardPhaseResult> {
  const { api, plan, signal, progress } = input;
  if (!input.intentId) throw new Error("intent not found after broadcast");
  const total = plan.plainSegments;
  const done = new Set(input.stored.doneSegments);
  if (done.size > 0) progress.update({ stage: "uploading", intentId: input.intentId, segmentsTotal: total });
  const shardsPerSegment = input.dataShards + input.parityShards;
  const assignments = await resolveAssignments(api, input.intentId, total, shardsPerSegment, signal);
  if (assignments.size === 0) throw new Error("no active storage miners");
  const required = requiredDistinctMiners(assignments);
  const policy = policyHash(input.durationSeconds);
  const retries = Math.max(0, Math.trunc(input.shardRetries ?? DEFAULT_SHARD_RETRIES));
  const baseDelayMs = Math.max(1, Math.trunc(input.retryBaseDelayMs ?? RETRY_BASE_DELAY_MS));
  const chunkBytes = input.shardChunkBytes ?? SHARD_CHUNK_BYTES;
  let last = -1;
  for (let i = total - 1; i >= 0; i--) {
    if (!done.has(i)) {
      last = i;
      break;
    }
  }
  progress.update({ stage: "uploading", intentId: input.intentId, segmentsTotal: total });

  const user = accountBech32(input.master);
  const registry = new MinerRegistry(api);
  let chainId: Promise<string> | undefined;
  const chainIdOnce = () => (chainId ??= api.getChainId({ signal: signal ?? null }));
  const txHashes: string[] = [];
  const waiting: BatchRow[] = [];
  // The shards that failed, grouped by their miner and what it answered: a miner that died fails
  // every shard of it with one answer, told once.
  const shardNotes = new Map<string, { miner: string; message: string; slots: string[] }>();
  const minerNotes: string[] = [];
  const tallies = new Map<number, SegmentTally>();
  const transports = new Set<string>();
  const endpoints = new Set<string>();
  let segmentsDone = done.size;
  let shardsDone = 0;
  let bytesDone = 0;

  const doneList = () => [...done].sort((a, b) => a - b);
  const writeResume = () => input.writeResume({ intentId: input.intentId, committedSegments: doneList() });
  const report = (currentSegment: number) =>
    progress.update({ stage: "uploading", intentId: input.intentId, segmentsDone, currentSegment, shardsDone, bytesDone, transports: [...transports], endpoints: [...endpoints] });
  // A full batch is committed behind the sending: its co-signatures and its transaction's
  // inclusion take about as long as a segment's shards, which go on meanwhile. One commit runs
  // at a time, in order (each transaction takes the account's next sequence); the next waits for
  // it, and its failure fails the run there, or at the end.
  let committing: Promise<void> | null = null;
  const commitBehind = async () => {
    const before = committing;
    committing = null;
    if (before) await before;
    if (waiting.length === 0) return;
    const batch: BatchCommitInput = {
      api,
      master: input.master,
      intentId: input.intentId,
      rows: waiting.splice(0),
      registry,
      auth: input.auth,
      exec: input.exec,
      progress,
      chainId: chainIdOnce,
      signal,
    };
    if (input.commitInclusion) batch.inclusion = input.commitInclusion;
    const running = commitBatch(batch).then((hash) => void txHashes.push(hash));
    // Awaited by the next commit or at the end; a run that stops before must not leave it unhandled.
    running.catch(() => undefined);
    committing = running;
  };
  const commitSettled = () => committing?.catch(() => undefined);
  const commit = async () => {
    await commitBehind();
    const last = committing;
    committing = null;
    if (last) await last;
  };
  // Each note names the slot's miner, so that a failure says which miner did not take its shard.
  const noteShard = (segment: number, shard: number, message: string) => {
    const assignment = assignments.get(slotKey(segment, shard));
    const miner = [assignment?.minerAddress ?? "", assignment?.endpoint ?? ""].filter((w) => w !== "").join(" at ");
    const key = `${miner}\n${message}`;
    const note = shardNotes.get(key) ?? (shardNotes.size < NOTE_LIMIT ? { miner, message, slots: [] } : undefined);
    if (!note) return;
    note.slots.push(`${segment}:${shard}`);
    shardNotes.set(key, note);
  };

  let chain: Uint8Array = new Uint8Array(32);
  // A segment read, encrypted (advancing the chain, so strictly in order) and encoded; the next
  // one is started as soon as this one's shards are in, so the encoder works while they are sent.
  const prepare = async (i: number): Promise<Uint8Array[]> => {
    const next = await (i === 0 && input.firstSegment ? input.firstSegment : prepareSegment(input.pipeline, input.encrypted, i, chain));
    chain = next.chain;
    return next.shards;
  };
  // A segment's results are taken from its shards' lengths: a shard's buffer may serve a later
  // segment by then.
  const takeResults = async (i: number, sizes: readonly number[], planned: readonly string[], results: (PromiseSettledResult<SentShard | null> | undefined)[]): Promise<void> => {
    const tally: SegmentTally = { miners: new Set(), count: 0 };
    tallies.set(i, tally);
    for (let s = 0; s < sizes.length; s++) {
      const result = results[s];
      const size = sizes[s]!;
      if (!result || result.status === "rejected") {
        noteShard(i, s, result ? errorMessage(result.reason) : "shard upload skipped");
        continue;
      }
      const sent = result.value;
      const assignment = assignments.get(slotKey(i, s));
      if (sent === null) {
        const miner = input.stored.settledSlots.get(slotKey(i, s)) ?? "";
        if (miner !== "") tally.miners.add(normalizedAddress(miner));
        tally.count++;
        shardsDone++;
        bytesDone += size;
        report(i);
        continue;
      }
      const { outcome } = sent;
      const receipt = asObject(outcome.receipt);
      const plannedHash = (planned[s] ?? "").toLowerCase();
      const shardHash = plainHash(receipt.shard_hash ?? receipt.shardHash);
      if (shardHash !== "" && shardHash !== plannedHash) throw new Error(LEGACY_SHARD_HASH);
      const commitment = plainHash(receipt.sector_commitment ?? receipt.sectorCommitment);
      if (commitment !== "" && commitment !== plannedHash) throw new Error(SECTOR_COMMITMENT_MISMATCH);
      // A receipt is committed on the chain as the miner's word: one for another intent or
      // slot, or signed by anyone but the assigned miner, stores nothing.
      const checked = await sent.signer;
      if ("failure" in checked) throw checked.failure;
      if ("refused" in checked) {
        noteShard(i, s, `receipt refused: ${checked.refused.message}`);
        continue;
      }
      const signer = checked.address;
      transports.add(outcome.transport);
      const source = outcome.transport === "gatewayRelay" ? api.getBaseUrl() : (assignment?.endpoint ?? "");
      if (outcome.transport !== "p2pDirect" || isUsableMinerEndpoint(source)) {
        const origin = endpointOrigin(source);
        if (origin !== "") endpoints.add(origin);
      }
      waiting.push({
        minerAddress: assignment?.minerAddress ?? "",
        minerId: assignment?.minerId ?? 0,
        segmentIndex: i,
        shardIndex: s,
        shardHash: plannedHash,
        shardSize: size,
      });
      tally.miners.add(signer);
      tally.count++;
      shardsDone++;
      bytesDone += size;
      report(i);
      if (waiting.length >= COMMIT_BATCH_SIZE) await commitBehind();
      await writeResume();
    }
    if (tally.count >= input.dataShards) {
      if (tally.miners.size >= required) {
        done.add(i);
        segmentsDone++;
      } else if (minerNotes.length < NOTE_LIMIT) {
        minerNotes.push(`segment ${i}: ${tally.miners.size}/${required} distinct miners`);
      }
    }
    report(i);
  };
  // Authorisations signed ahead by the run's provider; nothing for a run without a signer, or
  // whose provider signs only when asked.
  const prepareAuth = (shardHash: string, shardSize: number, miner: string) => {
    let provider: ReturnType<UploadAuthResolver>;
    try {
      provider = input.auth();
    } catch {
      return;
    }
    if (!provider?.prepare || miner === "") return;
    provider.prepare(input.intentId, shardHash, shardSize, miner);
  };
  // The authorisations of a segment's shards, signed before the segment is sent (the first one's
  // while its shards are made, each later one's while the segment before is sent): each shard's
  // first chunk then goes without waiting for its signature. The shards' length is the plan's.
  const authorizeAhead = (i: number) => {
    const planned = plan.shardHashes[i] ?? [];
    const size = plannedShardLength(plan, input.dataShards, i);
    for (let s = 0; s < shardsPerSegment; s++) {
      const assignment = assignments.get(slotKey(i, s));
      if (input.stored.settledSlots.has(slotKey(i, s)) || !assignment) continue;
      prepareAuth(planned[s] ?? "", size, assignment.minerAddress);
    }
  };
  // The taking of the last segment sent; a fault of it, once known, stops the run at the next
  // segment's turn.
  let taken: Promise<void> = Promise.resolve();
  const fault: { failed: boolean; error?: unknown } = { failed: false };
  // The shards in flight across segments: a segment's shards start as the one before's end, so
  // the last slow shard of a segment no longer leaves the other slots idle until it is in. A
  // segment's turn begins once every shard of the one before has started; it waits for the
  // taking of the segment two turns before (so a fault there stops the run first), and the
  // segment after it is read and encoded only once the one before it is all in: about two
  // segments' shards are held, as when the segments went one after another. A pipeline that
  // makes its segments slowly has the segment after it made at once (`makesNextEarly`).
  const gate = new SlotGate(input.workers);
  const resolved: Promise<unknown> = Promise.resolve();
  let sentBefore: Promise<unknown> = resolved;
  let takenBefore: Promise<void> = Promise.resolve();

  try {
    for (let i = 0; i <= last; i++) {
      if (done.has(i)) continue;
      authorizeAhead(i);
      break;
    }
    let prepared: { index: number; shards: Promise<Uint8Array[]> } | null = null;
    for (let i = 0; i <= last; i++) {
      if (done.has(i)) {
        if (input.encrypted) {
          throwIfAborted(signal);
          const stored = await input.pipeline.encryptSegment(await input.pipeline.readSegment(i), i, chain);
          chain = await input.pipeline.segmentChainNext(stored, i);
        }
        report(i);
        continue;
      }
      throwIfAborted(signal);
      await takenBefore.catch(() => undefined);
      if (fault.failed) throw fault.error;
      throwIfAborted(signal);
      const shards = await (prepared?.index === i ? prepared.shards : prepare(i));
      prepared = null;
      const planned = plan.shardHashes[i] ?? [];
      let started = 0;
      let allStarted: () => void = () => {};
      const everyStarted = new Promise<void>((resolve) => (allStarted = resolve));
      const onStarted = () => {
        if (++started === shards.length) allStarted();
      };
      const sizes = shards.map((shard) => shard.length);
      const sendOne = async (data: Uint8Array, s: number): Promise<SentShard | null> => {
        if (input.stored.settledSlots.has(slotKey(i, s))) {
          onStarted();
          return null;
        }
        const assignment = assignments.get(slotKey(i, s));
        if (!assignment) {
          onStarted();
          throw new Error(`no storage assignment for segment ${i} shard ${s}`);
        }
        await gate.take();
        onStarted();
        try {
          const outcome = await input.sendShard(
            {
              intentId: input.intentId,
              user,
              fileRoot: plan.fileRoot,
              segmentId: i,
              segmentRoot: plan.segmentRoots[i] ?? "",
              shardIndex: s,
              shardId: `${input.intentId}:${i}:${s}`,
              shardHash: planned[s] ?? "",
              shardCID: "",
              shardSize: data.length,
              policyHash: policy,
              // A shard sent in chunks is written in base64 chunk by chunk, from the bytes.
              dataBase64: data.length <= chunkBytes ? bytesToBase64(data) : "",
            },
            assignment,
            { retries, baseDelayMs, signal: signal ?? null, chunkBytes, auth: input.auth, data, unstaged: input.freshIntent === true },
          );
          // The authorisation its batch row will carry is signed now, while the other shards
          // are sent, so that the commit finds its rows signed for (the last batch's signatures
          // would otherwise come between the last receipt and the commit).
          prepareAuth((planned[s] ?? "").toLowerCase(), data.length, assignment.minerAddress);
          // The signature is recovered as soon as the receipt is in, off the page's thread, while
          // the segment's other shards are still on their way; its outcome is taken below, in
          // shard order.
          return { outcome, signer: receiptSigner(outcome.receipt, { intentId: input.intentId, segmentIndex: i, shardIndex: s, minerAddress: assignment.minerAddress }) };
        } finally {
          gate.give();
        }
      };
      const results = input.runWithConcurrency(
        shards,
        input.workers,
        (data, s) => {
          // Each shard's buffer serves a later segment once its own send is over; a send given up
          // at a stop may still read its shard, so a stopped run gives nothing back.
          const release = () => {
            if (!signal?.aborted) input.pipeline.releaseShard?.(data);
          };
          const sending = sendOne(data, s);
          sending.then(release, release);
          return sending;
        },
        signal,
      );
      // Taken below, or dropped by a run that stops first.
      results.catch(() => undefined);
      if (i + 1 <= last && !done.has(i + 1)) {
        const next = input.pipeline.makesNextEarly
          ? prepare(i + 1)
          : sentBefore.then(
              () => prepare(i + 1),
              () => prepare(i + 1),
            );
        // Used by the next turn; a run that stops before must not leave it unhandled.
        next.then(() => authorizeAhead(i + 1)).catch(() => undefined);
        prepared = { index: i + 1, shards: next };
      }
      sentBefore = results;

      // The segment's results are taken in shard order (receipt checks, batch rows, the resume
      // record) once they are all in, while the next segments' shards are on their way. Each
      // segment's results are taken after the one before, so rows and commits keep their order.
      const before = taken;
      takenBefore = before;
      taken = (async () => {
        await before;
        await takeResults(i, sizes, planned, await results);
      })();
      taken.catch((error: unknown) => {
        fault.failed = true;
        fault.error = error;
      });
      await Promise.race([
        everyStarted,
        results.then(
          () => undefined,
          () => undefined,
        ),
      ]);
    }
    await taken;
  } catch (err) {
    // No commit stays in flight once the run has failed: a later run starts from what the
    // chain then holds.
    await taken.catch(() => undefined);
    await commitSettled();
    throw err;
  }
  await commit();
  await writeResume();

  const effective = effectiveDistinctMiners(required, await liveRoutingEligibleMiners(api, signal));
  let counted = done.size;
  for (const [segment, tally] of tallies) {
    if (!done.has(segment) && tally.count >= input.dataShards && tally.miners.size >= effective) counted++;
  }
  if (counted < total) {
    const details: string[] = [];
    if (shardNotes.size > 0) {
      const notes = [...shardNotes.values()].map((n) => `${n.miner ? `miner ${n.miner}` : "no miner"} (segment:shard ${n.slots.join(", ")}): ${n.message}`);
      details.push("shard failures: " + notes.join(" | "));
    }
    if (minerNotes.length > 0) details.push("distinct miners: " + minerNotes.join(" | "));
    const tail = details.length > 0 ? "; " + details.join("; ") : "";
    throw new ApiError(`only ${counted}/${total} segments reached ${input.dataShards} receipts on ${effective} distinct miners${tail}`, {
      code: "incomplete_upload",
      status: 0,
      retryable: true,
    });
  }
  return { txHashes, segmentsDone, shardsDone, bytesDone, transports: [...transports], endpoints: [...endpoints] };
}
