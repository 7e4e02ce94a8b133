// One upload run (`upload`): a file from the user's disk or from memory to a finalised storage
// deal. The run builds its executor, authorisation resolver, progress reporter and resume record
// store, then goes through the start (checks, resume target, segment size, plan), the intent
// creation, the shard sending with its batch commits and the finalisation, each phase over the
// real segment format, erasure code, transports and signers. Any failure after the executor is
// built reports the "error" stage and is rethrown.
import { desktopBridge } from "../bridge/install";
import { ChainApi } from "../chain/chainApi";
import { privateKeyAddress } from "../chain/tx/keys";
import type { EnvelopeGateway } from "../keys/recoverDataKey";
import { recoverDataKey } from "../keys/recoverDataKey";
import type { ResumeRecordState, ResumeRecordWriter, SegmentPipeline, ShardSender, StoredShardState, UploadGateway, UploadTxExecutor } from "./engineSeams";
import { type FeeQuoteGateway, loadStorageFeeParams, quoteRequiredFee } from "./feeQuotes";
import { humanizeUploadError, finalizeUpload } from "./finalize";
import { createUploadIntent, reconcileCreateBroadcast, storagePolicy, timedExecutor, weiString } from "./intentCreation";
import type { KeyEnvelopeOptions } from "./keyEnvelopes";
import { merkleRoot } from "./merkle";
import {
  type UploadResumeSession,
  type UploadSessionStore,
  UPLOAD_SESSION_VERSION,
  committedSegmentsFromShards,
  defaultUploadSessionStore,
  settledSlotsFromShards,
  uploadSessionKey,
} from "./resumeRecords";
import { findResumeTargetByFileRoot, type ResumeTarget } from "./resumeTarget";
import { clampConcurrency, runWithConcurrency } from "./shardConcurrency";
import { type PreparedSegment, type ShardPhaseInput, type ShardPhaseResult, prepareSegment, sendAndCommitShards } from "./shardSending";
import { rememberChunkBase64 } from "./shardChunkBase64";
import { warmSignaturePool } from "./signaturePool";
import { SHARD_CHUNK_BYTES, uploadShardChunked } from "./shardTransport";
import type { DirectUploadBridge, ShardAuthSource, ShardGateway } from "./shardTypes";
import { encryptSegment, segmentChainNext, segmentPlanHashHex } from "./segmentCrypto";
import { encodeSegment, warmSegmentEncoderForFile } from "./segmentEncoder";
import { buffersBack } from "./segmentEncode";
import { handOverSegment } from "./segmentHandOver";
import { shardLengthOf } from "./erasure";
import { ShardBuffers } from "./shardBuffers";
import { SEGMENT_SIZE_MIB } from "../lib/storageGeometry";
import { MIB } from "../format/sizes";
import { resolveSegmentSizeForChain } from "./segmentSize";
import { uploadAuthHeaders } from "./uploadAuth";
import { type UploadAuthResolver, relayUploadAuth, resolveUploadAuthResolver } from "./uploadAuthProvider";
import { type PlanSegmentFormat, type SegmentEncryption, type UploadPlan, readPlainSegment } from "./uploadPlan";
import { ProgressReporter } from "./uploadProgress";
import { type RunStartDeps, type RunStartGateway, readResumeProgress, startUploadRun } from "./uploadRunStart";
import type { UploadRunOptions, UploadRunResult } from "./uploadRunOptions";
import { NO_UPLOAD_SIGNER, resolveUploadSigner } from "./uploadSigners";

// The gateway client calls of a run; `ChainApi` has them all.
export type UploadClient = UploadGateway &
  RunStartGateway &
  ShardGateway &
  FeeQuoteGateway &
  EnvelopeGateway & {
    getFetchImpl(): ReturnType<ChainApi["getFetchImpl"]>;
  };

// The segment format and the erasure code as planning uses them: AES-256-GCM segments chained
// in index order, the 4+2 code in the encoding worker, shard hashes and Merkle roots.
export const SEGMENT_FORMAT: PlanSegmentFormat = {
  segmentSizeMib: SEGMENT_SIZE_MIB,
  merkleRoot: (hashes) => merkleRoot(hashes),
  segmentPlanHashHex,
  encryptSegment: (plain, dataKey, nonceBase, keyHash, index, planHash, previousChain) => encryptSegment(plain, dataKey, nonceBase, keyHash, index, planHash, previousChain),
  segmentChainNext,
  encodeSegment: (request) => encodeSegment(request),
};

// What a run may be given in place of its platform parts (the native bridge of the shell).
export interface UploadRunEnvironment {
  bridge?: DirectUploadBridge;
}

// The run's executor: the caller's `execTx`, else the upload signer of the options. Without
// either the run fails before anything is reported.
function runExecutor(api: UploadClient, options: UploadRunOptions): UploadTxExecutor {
  if (options.execTx) return options.execTx;
  if (!options.signer && !options.owner && !options.agent) throw new Error(NO_UPLOAD_SIGNER);
  // The built-in signers build their transactions through the full gateway client.
  if (!options.signer && !(api instanceof ChainApi)) throw new Error(NO_UPLOAD_SIGNER);
  const choice: Parameters<typeof resolveUploadSigner>[1] = {};
  if (options.signer) choice.signer = options.signer;
  if (options.owner) choice.owner = { master: options.master, ...options.owner };
  if (options.agent) choice.agent = { agentAddress: options.agent.agentAddress ?? privateKeyAddress(options.agent.privateKey), privateKey: options.agent.privateKey };
  const signer = resolveUploadSigner(api as ChainApi, choice);
  return (messages, o) => signer.exec(messages, o);
}

// The transport's authorisation source over the run's one provider.
function shardAuthSource(resolver: UploadAuthResolver): ShardAuthSource {
  return {
    authorize: (doc, assignment) => relayUploadAuth(resolver, doc, assignment),
    headers: (auth) => uploadAuthHeaders(auth),
  };
}

function envelopeOptions(options: UploadRunOptions): KeyEnvelopeOptions {
  const o: KeyEnvelopeOptions = {};
  if (options.ownerVaultKey) o.ownerVaultKey = options.ownerVaultKey;
  if (options.ownerEncryptionPrivateKey) o.ownerEncryptionPrivateKey = options.ownerEncryptionPrivateKey;
  const collection = (options.collectionId ?? "").trim();
  if (collection !== "") o.collectionId = collection;
  if (options.grantAgentEnvelope) o.grantAgentEnvelope = true;
  if (options.ownerPrivateKey) o.ownerPrivateKey = options.ownerPrivateKey;
  if (options.ownerSignDigest) o.ownerSignDigest = options.ownerSignDigest;
  if (options.owner) {
    const owner: NonNullable<KeyEnvelopeOptions["owner"]> = {};
    if (options.owner.privateKey) owner.privateKey = options.owner.privateKey;
    const signer = options.owner.signer;
    if (signer) owner.signer = { signDigest: (digest) => signer.signDigest(digest) };
    o.owner = owner;
  }
  if (options.agent) o.agent = { ...options.agent };
  if (options.uploadAuth) o.uploadAuth = { ...options.uploadAuth };
  return o;
}

// The resume record writes of the run: each phase hands in what it changed, the run fills in
// the file's facts.
function recordWriter(
  store: UploadSessionStore,
  key: string,
  facts: () => Omit<UploadResumeSession, "intentId" | "committedSegments" | "updatedAt" | "createTxHash" | "version" | "key">,
): ResumeRecordWriter {
  return async (state: ResumeRecordState) => {
    const record: UploadResumeSession = {
      version: UPLOAD_SESSION_VERSION,
      key,
      intentId: state.intentId,
      ...facts(),
      committedSegments: [...new Set(state.committedSegments)].sort((a, b) => a - b),
      updatedAt: new Date().toISOString(),
    };
    if (state.createTxHash) record.createTxHash = state.createTxHash;
    try {
      await store.save(record);
    } catch {
      // A record only helps a later run; a store that refuses it never stops this one.
    }
  };
}

export async function upload(api: UploadClient, options: UploadRunOptions, env: UploadRunEnvironment = {}): Promise<UploadRunResult> {
  const reporter = new ProgressReporter(options.onProgress, options.onProgressDetail);
  const signal = options.signal ?? null;
  const exec = timedExecutor(runExecutor(api, options), options.txTimeoutMs, signal);
  const auth = resolveUploadAuthResolver(api, options);
  try {
    return await runUpload(api, options, env, reporter, exec, auth);
  } catch (err) {
    reporter.update({ stage: "error", error: humanizeUploadError(err) });
    throw err;
  }
}

async function runUpload(
  api: UploadClient,
  options: UploadRunOptions,
  env: UploadRunEnvironment,
  reporter: ProgressReporter,
  exec: UploadTxExecutor,
  auth: UploadAuthResolver,
): Promise<UploadRunResult> {
  const signal = options.signal ?? null;
  const store = options.sessionStore ?? defaultUploadSessionStore;
  const plainSize = options.data ? options.data.length : Number(options.fileSize);
  // The encoder's workers start while the run looks up its record and the chain's segment size.
  warmSegmentEncoderForFile(options.dataShards, options.parityShards, plainSize);
  // The fee parameters a new intent's quote reads are asked while the file is planned.
  loadStorageFeeParams(api).catch(() => undefined);
  const recordKey = uploadSessionKey(options.master, options.fileName, plainSize);
  const reconcile = { timeoutMs: options.createReconcileTimeoutMs, intervalMs: options.createReconcilePollIntervalMs };
  const shardReaders = { committedSegmentsFromShards, settledSlotsFromShards };
  const deps: RunStartDeps = {
    format: SEGMENT_FORMAT,
    resolveSegmentSizeForChain: (input) => resolveSegmentSizeForChain(input),
    loadRecord: () => store.load(recordKey),
    unwrapDataKey: async (target: ResumeTarget) => {
      const chainId = await api.getChainId({ signal });
      const recover: Parameters<typeof recoverDataKey>[2] = { masterAddress: options.master, chainId };
      if (options.ownerVaultKey) recover.masterVaultKey = options.ownerVaultKey;
      if (options.ownerEncryptionPrivateKey) recover.masterEncryptionPrivateKey = options.ownerEncryptionPrivateKey;
      if (options.ecdhSharedSecret) recover.ecdhSharedSecret = options.ecdhSharedSecret;
      if (options.agentKeys) recover.agentKeys = options.agentKeys;
      return recoverDataKey(api, target.intentId, recover);
    },
    reconcileCreate: (txHash) => reconcileCreateBroadcast(api, txHash, signal, reconcile),
    ...shardReaders,
  };

  const start = await startUploadRun(api, options, reporter, deps);
  const { plan, encryption, target } = start;
  const { dataShards, parityShards } = options;
  const writeResume = recordWriter(store, recordKey, () => ({
    fileRoot: plan.fileRoot,
    fileSize: start.fileSize,
    segmentSize: plan.segmentSize,
    totalSegments: plan.plainSegments,
  }));
  const readStored = (t: ResumeTarget) => readResumeProgress(api, t.intentId, dataShards, t.requiredDistinct, shardReaders, signal);

  let intentId: string;
  let lockedFee: string;
  let stored: StoredShardState;
  let freshIntent = false;
  const txHashes: string[] = [];
  const pipeline = sendingPipeline(options, plan, encryption, start.plainSegmentSize, start.fileSize, !sidecarFirst(env));
  // The signature worker starts now, while the intent is created: the first shards' authorisations
  // and receipts then find it ready instead of waiting for its start and its first signature's
  // tables (a few hundred milliseconds before the first shard could go).
  warmSignaturePool();
  // A new intent's sending starts at segment 0: its shards are made while the intent is created.
  let firstSegment: Promise<PreparedSegment> | undefined;
  if (!target) {
    firstSegment = prepareSegment(pipeline, encryption !== null, 0, new Uint8Array(32));
    // Taken by the sending; a run that fails before must not leave it unhandled.
    firstSegment.catch(() => undefined);
  }
  if (target) {
    intentId = target.intentId;
    lockedFee = weiString(target.lockedFee, "lockedFee");
    stored = { doneSegments: start.doneSegments, settledSlots: start.settledSlots };
  } else {
    const policy = storagePolicy(options.durationSeconds);
    const quoteRequest = {
      fileSize: plan.cipherLength,
      segmentSize: plan.segmentSize,
      dataShards,
      parityShards,
      policy: { ...policy, duration: options.durationSeconds ?? 0 },
      repairPools: [],
    };
    const createInput: Parameters<typeof createUploadIntent>[0] = {
      api,
      master: options.master,
      fileName: options.fileName,
      plan,
      durationSeconds: options.durationSeconds ?? 0,
      deadlineUnix: start.deadline,
      exec,
      executorRunsBeforeBroadcast: options.execTx !== undefined,
      quoteFee: (fresh) => quoteRequiredFee(api, quoteRequest, { fresh }),
      findContinuable: () => findResumeTargetByFileRoot(api, options.master, plan.fileRoot, signal),
      readStoredShards: readStored,
      writeResume,
      progress: reporter,
      envelopes: envelopeOptions(options),
      reconcile,
      signal,
    };
    if (encryption) createInput.encryption = encryption;
    const collection = (options.collectionId ?? "").trim();
    if (collection !== "") createInput.collectionId = collection;
    if (options.contentType) createInput.contentType = options.contentType;
    if (options.descriptionIntentId) createInput.descriptionIntentId = options.descriptionIntentId;
    if (options.sessionId) createInput.sessionId = options.sessionId;
    const created = await createUploadIntent(createInput);
    intentId = created.intentId;
    lockedFee = created.lockedFee;
    stored = created.stored;
    freshIntent = !created.adopted;
    txHashes.push(...created.txHashes);
  }

  const shards = await sendAndCommit(api, options, env, {
    intentId,
    plan,
    encryption,
    stored,
    freshIntent,
    pipeline,
    firstSegment,
    exec,
    auth,
    reporter,
    writeResume,
  });
  txHashes.push(...shards.txHashes);

  const finalizeInput: Parameters<typeof finalizeUpload>[0] = {
    api,
    master: options.master,
    intentId,
    exec,
    progress: reporter,
    counters: { segmentsDone: shards.segmentsDone, shardsDone: shards.shardsDone, bytesDone: shards.bytesDone },
    txHashes,
    lockedFee,
    receiptCount: plan.plainSegments * (options.dataShards + options.parityShards),
    clearResume: () => store.clear(recordKey),
    signal,
  };
  if (options.sessionId) finalizeInput.sessionId = options.sessionId;
  if (encryption) finalizeInput.dataKey = encryption.dataKey;
  if (options.finalizeTimeoutMs !== undefined) finalizeInput.finalizeTimeoutMs = options.finalizeTimeoutMs;
  if (options.finalizePollIntervalMs !== undefined) finalizeInput.finalizePollIntervalMs = options.finalizePollIntervalMs;
  return finalizeUpload(finalizeInput);
}

interface ShardStep {
  intentId: string;
  plan: UploadPlan;
  encryption: SegmentEncryption | null;
  stored: StoredShardState;
  freshIntent: boolean;
  pipeline: SegmentPipeline;
  firstSegment: Promise<PreparedSegment> | undefined;
  exec: UploadTxExecutor;
  auth: UploadAuthResolver;
  reporter: ProgressReporter;
  writeResume: ResumeRecordWriter;
}

// Segments whose chunks' base64 the encoding worker writes ahead: the texts take a third more
// than the shards, for the segment being sent and the next one.
const CHUNK_TEXT_SEGMENT_LIMIT = 16 * MIB;

// Whether shards go to the desktop's upload sidecar first: it takes a whole shard's base64 of
// its own, so chunks' texts written ahead would only be held (a third more than the shards) for
// the sending over HTTP that follows a sidecar that cannot deliver, which writes them itself.
function sidecarFirst(env: UploadRunEnvironment): boolean {
  const bridge = env.bridge ?? desktopBridge();
  return !!bridge && typeof bridge.uploadDirect === "function";
}

// The segment pipeline of the sending: the plaintext reader, segment encryption and the encoder
// that gives a stored segment's shards (and, with `chunkTexts`, their chunks' base64).
function sendingPipeline(options: UploadRunOptions, plan: UploadPlan, encryption: SegmentEncryption | null, plainSegmentSize: number, fileSize: number, chunkTexts: boolean): SegmentPipeline {
  const { dataShards, parityShards } = options;
  const workers = clampConcurrency(options.maxConcurrentUploads);
  const chunkBytes = options.shardChunkBytes ?? SHARD_CHUNK_BYTES;
  // Buffers segments went to the encoder in and came back in, for the next segments (the one
  // being sent and the next one are encoded at most): memory in use copies several times faster
  // than fresh pages, on the page's thread that the shards in flight need.
  const spare: Uint8Array<ArrayBuffer>[] = [];
  const ours = new WeakSet<ArrayBufferLike>();
  const sealed = new WeakSet<ArrayBufferLike>();
  const keep = (buffers: Uint8Array<ArrayBuffer>[]) => {
    for (const buffer of buffers) {
      if (spare.length >= 2) return;
      ours.add(buffer.buffer);
      spare.push(buffer);
    }
  };
  // The shards' buffers, each back once its own send is over: enough for the shards in flight,
  // the rest of their segment and the next segment.
  const shardBuffers = new ShardBuffers(workers + 2 * (dataShards + parityShards));
  return {
    // A segment is read into a spare buffer where the reader can (a buffer it did not fill stays
    // spare).
    readSegment: async (index) => {
      const into = options.data ? undefined : spare.pop();
      try {
        const bytes = await readPlainSegment(options, index, plainSegmentSize, fileSize, into);
        if (into && bytes.buffer !== into.buffer) keep([into]);
        return bytes;
      } catch (error) {
        if (into) keep([into]);
        throw error;
      }
    },
    // The plaintext's buffer, once encrypted, serves a later read.
    // The sealed segment is the platform's fresh buffer, which nothing else holds: the encoder
    // moves it to its worker as it is instead of copying it (it is a tag longer than the spare
    // buffers), and should the worker fail after taking it the segment is read and sealed again.
    encryptSegment: async (plain, index, previousChain) => {
      if (!encryption) return plain;
      const seal = (bytes: Uint8Array) => encryptSegment(bytes, encryption.dataKey, encryption.nonceBase, plan.keyHash, index, plan.planHash, previousChain);
      const stored = await seal(plain);
      if (ours.has(plain.buffer)) keep([new Uint8Array(plain.buffer as ArrayBuffer)]);
      sealed.add(stored.buffer);
      return handOverSegment(stored, async () => seal(await readPlainSegment(options, index, plainSegmentSize, fileSize)));
    },
    segmentChainNext: (storedSegment, index) => segmentChainNext(storedSegment, index),
    // The documents carry the planned shard hashes: the shards are not hashed again. The worker
    // also writes each chunk's base64, which the page's thread would otherwise write as it sends.
    encodeShards: async (storedSegment) => {
      const request: Parameters<typeof encodeSegment>[0] = { data: storedSegment, dataShards, parityShards, withShards: true, withHashes: false };
      if (chunkTexts && storedSegment.length <= CHUNK_TEXT_SEGMENT_LIMIT) request.base64Chunks = chunkBytes;
      // A segment read into a spare buffer, or sealed, goes as it is; any other is copied into one.
      const moves = ours.has(storedSegment.buffer) || sealed.has(storedSegment.buffer);
      const into = moves ? undefined : spare.pop();
      if (into) request.into = into;
      // The shards are written over the buffers of shards sent before, where free.
      request.shardsInto = shardBuffers.take(dataShards + parityShards, shardLengthOf(storedSegment.length, dataShards));
      const result = await encodeSegment(request);
      const { shards, chunkBase64 } = result;
      // A sealed segment's buffer, back from the worker, is too long for a read: left to the
      // collector.
      keep(buffersBack(result, into).filter((buffer) => !sealed.has(buffer.buffer)));
      shards.forEach((shard, s) => {
        const base64 = chunkBase64?.[s];
        if (base64) rememberChunkBase64(shard, chunkBytes, base64);
      });
      return shards;
    },
    releaseShard: (shard) => shardBuffers.give(shard),
    // Writing the chunks' texts as well, the worker takes about as long to make a segment as
    // its shards take to go: the next one is made while the segment before is still in flight
    // (segments of at most 16 MiB, whose three segments' shards and texts are then held).
    makesNextEarly: chunkTexts && plainSegmentSize <= CHUNK_TEXT_SEGMENT_LIMIT,
  };
}

function sendAndCommit(api: UploadClient, options: UploadRunOptions, env: UploadRunEnvironment, step: ShardStep): Promise<ShardPhaseResult> {
  const { plan, encryption, pipeline } = step;
  const { dataShards, parityShards } = options;
  const sendShard: ShardSender = (doc, assignment, o) => {
    const sendOptions: Parameters<typeof uploadShardChunked>[3] = {
      retries: o.retries,
      baseDelayMs: o.baseDelayMs,
      signal: o.signal ?? null,
      chunkBytes: o.chunkBytes,
      auth: shardAuthSource(o.auth),
    };
    if (o.data) sendOptions.data = o.data;
    if (o.unstaged) sendOptions.unstaged = true;
    if (env.bridge) sendOptions.bridge = env.bridge;
    if (options.allowLocalEndpoints) sendOptions.allowLocalEndpoints = true;
    return uploadShardChunked(api, doc, assignment, sendOptions);
  };
  const input: ShardPhaseInput = {
    api,
    master: options.master,
    intentId: step.intentId,
    plan,
    encrypted: encryption !== null,
    dataShards,
    parityShards,
    stored: step.stored,
    pipeline,
    sendShard,
    runWithConcurrency,
    workers: clampConcurrency(options.maxConcurrentUploads),
    freshIntent: step.freshIntent,
    auth: step.auth,
    exec: step.exec,
    progress: step.reporter,
    writeResume: step.writeResume,
    signal: options.signal ?? null,
  };
  if (options.durationSeconds !== undefined) input.durationSeconds = options.durationSeconds;
  if (options.shardRetries !== undefined) input.shardRetries = options.shardRetries;
  if (options.retryBaseDelayMs !== undefined) input.retryBaseDelayMs = options.retryBaseDelayMs;
  if (options.shardChunkBytes !== undefined) input.shardChunkBytes = options.shardChunkBytes;
  if (options.commitInclusion !== undefined) input.commitInclusion = options.commitInclusion;
  if (step.firstSegment) input.firstSegment = step.firstSegment;
  return sendAndCommitShards(input);
}
