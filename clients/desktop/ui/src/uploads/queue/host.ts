// The desktop upload queue host: binds the queue runner to one unlocked wallet. It owns the
// tasks' sources (bytes in memory, or native paths read through the upload commands), the
// secrets of private uploads, the chain and uploader adapters, the prepaid sessions, the
// periodic run and the notifications to the interface. One host serves one wallet; the root
// component stops it when the wallet changes or locks.
import type { IntentShardEntry } from "../resumeRecords";
import { handOverSegment } from "../segmentHandOver";
import { ownsWholeBuffer } from "../shardHashProtocol";
import { requiredDistinctForView } from "../resumeTarget";
import type { UploadTxExecutor } from "../engineSeams";
import type { SegmentHasher } from "../uploadPlan";
import type { UploadRunOptions, UploadRunResult } from "../uploadRunOptions";
import type { TextUploadOptions, UploadRun } from "../textUpload";
import { uploadText } from "../textUpload";
import type { OperationQueue } from "../../security/opQueue";
import { opQueue } from "../../security/opQueue";
import type { PaymentAuthGate } from "../../security/paymentAuth";
import { paymentAuth } from "../../security/paymentAuth";
import type { TxSigner } from "../../chain/tx/txSigner";
import { UNFINISHED_INTENT_STATUSES } from "./intentReaders";
import { AgentKeyUnavailableError, UploadSourceChangedError } from "./errors";
import type { QueueUploadOptions, TerminateResult } from "./runner";
import { UploadQueueRunner } from "./runner";
import type { QueueStorage, UploadQueueStore } from "./store";
import { localStorageUploadQueueStore } from "./store";
import { SEALED_TEXT_UNREADABLE, sealedTextView, type TextSealer } from "./sealedTexts";
import type { UploadTask } from "./task";
import { createUploadTask, isFinishedStatus } from "./task";
import type { SessionCreationRequest } from "./uploadSessions";
import { UploadSessionCoordinator } from "./uploadSessions";
import type { UploadSessionView } from "./uploadSessionViews";
import { DATA_SHARDS, PARITY_SHARDS } from "../../lib/storageGeometry";
import { warmSegmentEncoderForFile } from "../segmentEncoder";

export const DEFAULT_HOST_INTERVAL_MS = 4_000;
const MIN_INTERVAL_MS = 500;
const CHANGE_DELAY_MS = 80;

// The list as text to tell an unchanged one; undefined when it cannot be written (always handed on).
function listText(tasks: UploadTask[]): string | undefined {
  try {
    return JSON.stringify(tasks);
  } catch {
    return undefined;
  }
}
// The native range read answers at most this many bytes per call.
export const NATIVE_READ_LIMIT = 16 * 1024 * 1024;
// A segment is read in calls of this many bytes: each answer comes as base64 text in a message,
// which the page's process and the native one hold several copies of until they are collected;
// small pieces keep those copies to a few megabytes whatever the segment's size.
export const NATIVE_READ_PIECE = 2 * 1024 * 1024;
// The upload engine keeps a resume record per owner, file name and size under this prefix.
export const RESUME_RECORD_PREFIX = "zelk-upload-session:";

export interface TaskSource {
  name: string;
  size: number;
  blob?: Uint8Array | Blob;
  path?: string;
  owned?: boolean;
}

export interface HostGateway {
  getIntent(id: string): Promise<unknown>;
  getIntentShards(id: string): Promise<{ shards: readonly IntentShardEntry[] }>;
  listUploadSessions(owner: string): Promise<unknown>;
  listUserIntents?: (owner: string) => Promise<unknown>;
}

export interface HostWallet {
  address: string;
  privateKey?: string;
  signer: TxSigner;
}

export interface AgentSecret {
  privateKey: string;
  encryptionPrivateKey?: string;
}

// The upload signer's transaction path: runs messages as the agent or as the owner.
export interface QueueUploadSigner {
  exec: UploadTxExecutor;
}

// The upload engine as the host drives it: `upload` is the engine's run (one file to a
// finalised deal), `uploadSigner` builds the agent's or the owner's upload signer, and
// `committedSegmentsFromShards` tells the segments done by an intent's shard list.
export interface QueueUploadEngine<G> {
  upload: (api: G, options: UploadRunOptions & Record<string, unknown>) => Promise<UploadRunResult>;
  uploadSigner: (api: G, who: { agent: { agentAddress: string; privateKey: string } } | { owner: { master: string; signer: TxSigner } }) => QueueUploadSigner;
  committedSegmentsFromShards: (shards: readonly IntentShardEntry[], dataShards: number, requiredDistinct: number) => number[];
}

export interface EnqueueInput {
  name: string;
  size: number;
  blob?: Uint8Array | Blob;
  path?: string;
  owned?: boolean;
  access?: string;
  duration?: number;
  agentAddress?: string;
  batchId?: string;
  sessionId?: string;
  sessionFeeBudgetWei?: string;
  sessionGasBudgetWei?: string;
  sessionPlannedIntents?: number;
  estimatedCostWei?: string;
  collectionId?: string;
  collectionName?: string;
  recordKind?: string;
  recordDigest?: string;
  authFingerprint?: string;
  text?: string;
  description?: string;
}

export interface DesktopUploadQueueHostDeps<G extends HostGateway = HostGateway> {
  api: G;
  wallet: HostWallet;
  engine: QueueUploadEngine<G>;
  storage?: QueueStorage & Partial<Pick<Storage, "removeItem">>;
  sources?: Map<string, TaskSource>;
  funds: { balanceWei(address: string): Promise<bigint | string | number | null> };
  clock?: () => number;
  intervalMs?: number;
  sessionTimeoutMs?: number;
  terminateIntent(task: UploadTask, reason: string): Promise<TerminateResult>;
  appendRecord(task: UploadTask): Promise<boolean>;
  resolveAgentSecret(agentAddress: string): Promise<AgentSecret | undefined | null>;
  ensureVaultKey(): Promise<Uint8Array | undefined | null>;
  ecdhSharedSecret?: unknown;
  listAgentKeys(): Promise<readonly unknown[]>;
  statSource?: (path: string) => Promise<{ size: number } | null>;
  // `into`, when given, may receive the bytes, the answer then being a view of its start.
  readSourceRange?: (path: string, offset: number, length: number, into?: Uint8Array) => Promise<Uint8Array>;
  // The shard hashes of the public segment at a range of a native file, planned by the program.
  hashSourceRange?: (path: string, offset: number, length: number) => Promise<unknown>;
  removeSource?: (path: string) => Promise<unknown>;
  createSession?: (request: SessionCreationRequest) => Promise<{ sessionId?: string } | undefined>;
  closeSession?: (sessionId: string) => Promise<unknown>;
  resumeUnpaidOnStart?: boolean;
  // Seals a private task's text and description in the queue document; without it they are
  // kept as they are.
  textSealer?: TextSealer;
  txExecutor?: UploadTxExecutor;
  uploader?: (task: UploadTask, options: QueueUploadOptions) => Promise<unknown>;
  paymentGate?: Pick<PaymentAuthGate, "assertBatch">;
  queue?: OperationQueue;
  agentAddressOf?: (key: unknown) => string;
  onChange?: (tasks: UploadTask[]) => void;
  onCompleted?: (task: UploadTask, dataKey: string) => void;
  onFailed?: (task: UploadTask) => void;
  onTerminated?: (task: UploadTask) => void;
  onSessionSettled?: (session: UploadSessionView) => void;
}

// The native upload commands as the host reads sources through them.
export function desktopSourceCommands(uploads: {
  stat(path: string): Promise<unknown>;
  readRange(path: string, offset: number, length: number, into?: Uint8Array): Promise<Uint8Array>;
  segmentHashes?(path: string, offset: number, length: number): Promise<unknown>;
  remove(path: string): Promise<unknown>;
}): Pick<DesktopUploadQueueHostDeps, "statSource" | "readSourceRange" | "hashSourceRange" | "removeSource"> {
  const hashes = uploads.segmentHashes?.bind(uploads);
  return {
    ...(hashes ? { hashSourceRange: hashes } : {}),
    async statSource(path) {
      const answer = await uploads.stat(path);
      const size = answer !== null && typeof answer === "object" ? (answer as { size?: unknown }).size : undefined;
      return typeof size === "number" && Number.isFinite(size) ? { size } : null;
    },
    readSourceRange: (path, offset, length, into) => uploads.readRange(path, offset, length, into),
    removeSource: (path) => uploads.remove(path),
  };
}

function randomBytes(n: number): Uint8Array {
  const bytes = new Uint8Array(n);
  globalThis.crypto.getRandomValues(bytes);
  return bytes;
}

// The store of one wallet: all wallets' tasks share one document, and this view lists and
// hands out only the wallet's own.
function walletView(store: UploadQueueStore, address: string): UploadQueueStore {
  const mine = (t: UploadTask | undefined) => t !== undefined && t.master.toLowerCase() === address.toLowerCase();
  return {
    list: async () => (await store.list()).filter(mine),
    get: async (id) => {
      const task = await store.get(id);
      return mine(task) ? task : undefined;
    },
    put: (task) => store.put(task),
    remove: (id) => store.remove(id),
  };
}

async function sliceOf(blob: Uint8Array | Blob, start: number, end: number): Promise<Uint8Array> {
  if (blob instanceof Uint8Array) return blob.slice(start, end);
  return new Uint8Array(await blob.slice(start, end).arrayBuffer());
}

function resumeRecordKey(owner: string, fileName: string, size: number): string {
  return RESUME_RECORD_PREFIX + JSON.stringify([owner.toLowerCase(), fileName, String(size)]);
}

interface ResumeRecordView {
  intentId: string;
  fileRoot: string;
  createTxHash: string;
}

export class DesktopUploadQueueHost<G extends HostGateway = HostGateway> {
  readonly runner: UploadQueueRunner;
  private readonly store: UploadQueueStore;
  private readonly sessions: UploadSessionCoordinator;
  private readonly sources: Map<string, TaskSource>;
  private readonly secrets = new Map<string, { dataKey: Uint8Array; nonceBase: Uint8Array }>();
  private readonly dataKeys = new Map<string, string>();
  private readonly lastStatus = new Map<string, string>();
  private timer: ReturnType<typeof setInterval> | undefined;
  private emitTimer: ReturnType<typeof setTimeout> | undefined;
  // The text of the list last handed to onChange (undefined: none, or one that had no text).
  private lastEmitted: string | undefined;
  private started = false;
  private stopped = false;

  constructor(private readonly deps: DesktopUploadQueueHostDeps<G>) {
    this.sources = deps.sources ?? new Map();
    const own = walletView(localStorageUploadQueueStore(deps.storage), deps.wallet.address);
    this.store = deps.textSealer ? sealedTextView(own, deps.textSealer) : own;
    this.runner = new UploadQueueRunner({
      store: this.store,
      ...(deps.clock ? { clock: deps.clock } : {}),
      funds: deps.funds,
      chain: {
        state: (intentId) => this.chainState(intentId),
        terminate: (task, reason) => deps.terminateIntent(task, reason),
        appendToCollection: async (task) => {
          if (!task.collectionName) return true;
          try {
            return await deps.appendRecord(task);
          } catch {
            return false;
          }
        },
      },
      source: {
        isReady: (task) => this.sources.has(task.id) || task.text !== "",
        readSegment: (task, index, size, into) => this.readSegment(task, index, size, into),
        discard: (task) => this.discardSource(task),
      },
      uploader: { upload: (task, options) => this.uploadStep(task, options) },
      onUpdate: (task) => this.tracked(task),
    });
    this.sessions = new UploadSessionCoordinator({
      owner: deps.wallet.address,
      store: this.store,
      listSessions: (owner) => deps.api.listUploadSessions(owner),
      ...(deps.createSession ? { createSession: deps.createSession } : {}),
      ...(deps.closeSession ? { closeSession: deps.closeSession } : {}),
      funds: deps.funds,
      attachSession: (id, sessionId) => this.runner.attachSession(id, sessionId),
      liveTask: (id) => this.runner.liveTask(id),
      ...(deps.onSessionSettled ? { onSessionSettled: deps.onSessionSettled } : {}),
      ...(deps.storage ? { storage: deps.storage } : {}),
      ...(deps.clock ? { clock: deps.clock } : {}),
      ...(deps.sessionTimeoutMs !== undefined ? { sessionTimeoutMs: deps.sessionTimeoutMs } : {}),
    });
  }

  private async chainState(intentId: string) {
    let intent: Record<string, unknown>;
    try {
      const answer = await this.deps.api.getIntent(intentId);
      intent = answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
    } catch {
      return null;
    }
    let committedSegments = -1;
    try {
      const { shards } = await this.deps.api.getIntentShards(intentId);
      committedSegments = this.deps.engine.committedSegmentsFromShards(shards, DATA_SHARDS, requiredDistinctForView(intent)).length;
    } catch {
      committedSegments = -1;
    }
    const status = typeof intent.status === "string" && intent.status.trim() !== "" ? intent.status.trim() : null;
    const deadline = Number(intent.deadline_unix ?? intent.deadlineUnix ?? 0);
    return { status, deadlineUnix: Number.isFinite(deadline) ? deadline : 0, committedSegments };
  }

  private discardSource(task: UploadTask): void {
    const source = this.sources.get(task.id);
    if (source?.owned && source.path && this.deps.removeSource) {
      void Promise.resolve()
        .then(() => this.deps.removeSource!(source.path!))
        .catch(() => undefined);
    }
    this.sources.delete(task.id);
    this.secrets.delete(task.id);
    this.dataKeys.delete(task.id);
  }

  // One segment of the task's source, in a buffer of its own that nothing here keeps (`into`, the
  // engine's, when it is whole and of the segment's length): the encoder may take it as it is
  // (and read it again should its worker fail).
  private async readSegment(task: UploadTask, index: number, size: number, into?: Uint8Array<ArrayBuffer>): Promise<Uint8Array> {
    const bytes = await this.readSourceSegment(task, index, size, into);
    return handOverSegment(bytes, () => this.readSourceSegment(task, index, size));
  }

  // A public native file's segment planned by the program, which reads it there: its shard
  // hashes, the file stat-ed first as for a read. None for other sources (read and encoded here).
  private segmentHasher(task: UploadTask): { hashSegment: SegmentHasher } | Record<string, never> {
    const source = this.sources.get(task.id);
    const hash = this.deps.hashSourceRange;
    if (!source?.path || source.blob || !hash || !this.deps.readSourceRange) return {};
    const path = source.path;
    return {
      hashSegment: async (index, size) => {
        if (this.deps.statSource) {
          const stat = await this.deps.statSource(path);
          if (!stat || stat.size !== source.size) throw new UploadSourceChangedError(source.size, stat?.size);
        }
        const start = index * size;
        return (await hash(path, start, Math.max(0, Math.min(start + size, source.size) - start))) as readonly string[];
      },
    };
  }

  // A native file is stat-ed first (a changed size fails the upload for good) and read in calls
  // of at most NATIVE_READ_PIECE bytes into one buffer until the segment is whole; a read that
  // ends early means the file changed under the upload.
  private async readSourceSegment(task: UploadTask, index: number, size: number, into?: Uint8Array<ArrayBuffer>): Promise<Uint8Array> {
    const source = this.sources.get(task.id);
    if (!source) throw new Error("source_missing");
    const start = index * size;
    const end = Math.min(start + size, source.size);
    if (source.blob) return sliceOf(source.blob, start, end);
    if (source.path && this.deps.readSourceRange) {
      if (this.deps.statSource) {
        const stat = await this.deps.statSource(source.path);
        if (!stat || stat.size !== source.size) throw new UploadSourceChangedError(source.size, stat?.size);
      }
      const length = Math.max(0, end - start);
      // A segment of several reads is made whole in one buffer, each read decoded into its place
      // where the reader can (no piece of its own to copy from).
      const given = into && ownsWholeBuffer(into) && into.length === length ? into : undefined;
      let out: Uint8Array | undefined = given ?? (length > NATIVE_READ_PIECE ? new Uint8Array(length) : undefined);
      let filled = 0;
      while (filled < length) {
        const place = out?.subarray(filled);
        const piece = await this.deps.readSourceRange(source.path, start + filled, Math.min(NATIVE_READ_PIECE, length - filled), place);
        if (piece.length === 0) throw new UploadSourceChangedError(source.size, start + filled);
        // A segment one read brings whole, in a buffer of its own, is that buffer: no copy.
        if (filled === 0 && piece.length === length && ownsWholeBuffer(piece)) return piece;
        out ??= new Uint8Array(length);
        const take = Math.min(piece.length, length - filled);
        const inPlace = place !== undefined && piece.buffer === place.buffer && piece.byteOffset === place.byteOffset;
        if (!inPlace) out.set(piece.subarray(0, take), filled);
        filled += take;
      }
      return out ?? new Uint8Array(0);
    }
    throw new Error("source_missing");
  }

  private tracked(task: UploadTask): void {
    const before = this.lastStatus.get(task.id);
    this.lastStatus.set(task.id, task.status);
    this.scheduleChange();
    if (before === task.status) return;
    try {
      if (task.status === "completed") this.deps.onCompleted?.(task, this.dataKeys.get(task.id) ?? "");
      else if (task.status === "failed") this.deps.onFailed?.(task);
      else if (task.status === "terminated") this.deps.onTerminated?.(task);
    } catch {
      // A listener's failure is its own.
    }
    if (task.sessionId) void this.sessions.notifySessionSettled(task.sessionId).catch(() => undefined);
  }

  private scheduleChange(): void {
    if (this.stopped || this.emitTimer !== undefined) return;
    this.emitTimer = setTimeout(() => {
      this.emitTimer = undefined;
      if (this.stopped) return;
      void this.list()
        .then((tasks) => {
          // A tick that changed nothing hands the page no new list: the page would render and
          // mirror the same tasks again every tick for as long as the wallet is open.
          const text = listText(tasks);
          if (text !== undefined && text === this.lastEmitted) return;
          this.lastEmitted = text;
          this.deps.onChange?.(tasks);
        })
        .catch(() => undefined);
    }, CHANGE_DELAY_MS);
  }

  private async uploadStep(task: UploadTask, options: QueueUploadOptions): Promise<unknown> {
    if (task.authFingerprint && !task.intentId) (this.deps.paymentGate ?? paymentAuth).assertBatch(task.authFingerprint);
    if (!task.intentId) {
      const sessionId = await this.sessions.ensureSession(task);
      if (sessionId) task.sessionId = sessionId;
    }
    if (this.deps.uploader) return this.deps.uploader(task, options);
    return this.ownUpload(task, options);
  }

  private secretOf(task: UploadTask) {
    let secret = this.secrets.get(task.id);
    if (!secret) {
      secret = { dataKey: randomBytes(32), nonceBase: randomBytes(32) };
      this.secrets.set(task.id, secret);
    }
    return secret;
  }

  private async ownUpload(task: UploadTask, options: QueueUploadOptions): Promise<unknown> {
    const { deps } = this;
    const isPrivate = task.privacy === "private";
    const secret = isPrivate ? this.secretOf(task) : undefined;
    let vaultKey: Uint8Array | undefined | null;
    try {
      vaultKey = await deps.ensureVaultKey();
    } catch {
      vaultKey = undefined;
    }
    if (isPrivate && !vaultKey) throw new Error("wallet vault key is unavailable; unlock the wallet");
    let agent: AgentSecret | undefined | null;
    if (task.agentAddress) {
      try {
        agent = await deps.resolveAgentSecret(task.agentAddress);
      } catch {
        agent = undefined;
      }
      if (!agent) throw new AgentKeyUnavailableError();
    }
    const signer = agent
      ? deps.engine.uploadSigner(deps.api, { agent: { agentAddress: task.agentAddress, privateKey: agent.privateKey } })
      : deps.engine.uploadSigner(deps.api, { owner: { master: deps.wallet.address, signer: deps.wallet.signer } });
    const signDigest = deps.wallet.signer?.signDigest ? (digest: Uint8Array) => deps.wallet.signer.signDigest(digest) : undefined;
    const uploadAuth = agent?.privateKey.trim() ? { privateKey: agent.privateKey } : signDigest ? { signDigest } : undefined;
    const agentKeys = isPrivate ? await deps.listAgentKeys() : undefined;
    let envelopeAuth: Record<string, unknown> = {};
    if (task.agentAddress && agent?.privateKey) {
      envelopeAuth = {
        agent: {
          agentAddress: task.agentAddress,
          privateKey: agent.privateKey,
          ...(agent.encryptionPrivateKey ? { encryptionPrivateKey: agent.encryptionPrivateKey } : {}),
          permissions: this.permissionsForAgent(agentKeys ?? [], task.agentAddress),
        },
      };
    } else if (signDigest) {
      envelopeAuth = { ownerSignDigest: signDigest };
    }
    if (isPrivate && !task.intentId && Object.keys(envelopeAuth).length === 0) {
      throw Object.assign(new Error("private upload needs an Agent Key or the wallet owner signer to authorize its key envelope"), { retryable: false });
    }
    const execTx: UploadTxExecutor =
      deps.txExecutor ??
      ((messages, txOptions) =>
        (deps.queue ?? opQueue).run(
          async () => {
            await txOptions.beforeBroadcast?.();
            const { beforeBroadcast: _, ...rest } = txOptions;
            return signer.exec(messages, rest);
          },
          undefined,
          { auth: false },
        ));
    // The engine guards its progress callbacks, so the runner's stop (a rejected progress
    // report) reaches the run as an abort of its signal; the run's abort error is then replaced
    // by the reason the runner gave.
    const stopper = new AbortController();
    let stopReason: unknown;
    const abortRun = () => stopper.abort();
    if (options.signal.aborted) abortRun();
    else options.signal.addEventListener("abort", abortRun, { once: true });
    const progress = (snapshot: object) => {
      const detail = snapshot as Record<string, unknown>;
      options
        .onProgress({
          ...(typeof detail.stage === "string" ? { stage: detail.stage } : {}),
          ...(typeof detail.intentId === "string" ? { intentId: detail.intentId } : {}),
          ...(typeof detail.segmentsDone === "number" ? { segmentsDone: detail.segmentsDone } : {}),
          ...(typeof detail.segmentsTotal === "number" ? { segmentsTotal: detail.segmentsTotal } : {}),
          ...(typeof detail.bytesDone === "number" ? { bytesDone: detail.bytesDone } : {}),
          ...(typeof detail.bytesTotal === "number" ? { bytesTotal: detail.bytesTotal } : {}),
          ...(Array.isArray(detail.transports) ? { transports: detail.transports as string[] } : {}),
          ...(Array.isArray(detail.endpoints) ? { endpoints: detail.endpoints as string[] } : {}),
        })
        .catch((error: unknown) => {
          if (stopReason === undefined) stopReason = error;
          stopper.abort();
        });
    };
    const guarded = async <T>(work: () => Promise<T>): Promise<T> => {
      try {
        return await work();
      } catch (error) {
        throw stopReason ?? error;
      }
    };
    const common: Record<string, unknown> = {
      master: deps.wallet.address,
      segmentProfile: "auto",
      segmentDevice: "desktop",
      ...(task.sessionId ? { sessionId: task.sessionId } : {}),
      ...(uploadAuth ? { uploadAuth } : {}),
      ...envelopeAuth,
      ...(vaultKey ? { ownerVaultKey: vaultKey } : {}),
      ...(deps.ecdhSharedSecret !== undefined ? { ecdhSharedSecret: deps.ecdhSharedSecret } : {}),
      ...(agentKeys ? { agentKeys } : {}),
      signal: stopper.signal,
      execTx,
    };
    const run: UploadRun<G> = (api, runOptions) => deps.engine.upload(api, runOptions as unknown as UploadRunOptions & Record<string, unknown>);
    const freshKey = () => ({ dataKey: randomBytes(32), nonceBase: randomBytes(32) });

    // A text the secret store could not open is not uploaded as its sealed form.
    if (deps.textSealer && [task.text, task.description].some((t) => t !== "" && deps.textSealer!.isSealed(t))) throw new Error(SEALED_TEXT_UNREADABLE);
    // A text, and a file's description, are stored for as long as the task asks: an intent
    // without a duration is refused under an upload session.
    if (task.text && !task.intentId) {
      const result = await guarded(() =>
        uploadText(
          deps.api,
          {
            ...common,
            text: task.text,
            fileName: task.fileName,
            durationSeconds: task.durationSeconds,
            ...(isPrivate ? { encryption: freshKey() } : {}),
            onProgressDetail: progress,
          } as TextUploadOptions,
          run,
        ),
      );
      this.dataKeys.set(task.id, result.dataKeyBase64 ?? "");
      return result;
    }
    if (!task.intentId && task.description.trim() !== "" && !task.descriptionIntentId) {
      const described = await guarded(() =>
        uploadText(
          deps.api,
          { ...common, text: task.description, fileName: `description-${task.id}.txt`, durationSeconds: task.durationSeconds, ...(isPrivate ? { encryption: freshKey() } : {}) } as TextUploadOptions,
          run,
        ),
      );
      await this.runner.attachDescriptionIntent(task.id, described.intentId);
      task.descriptionIntentId = described.intentId;
    }
    const result = await guarded(() =>
      deps.engine.upload(deps.api, {
        ...common,
        master: deps.wallet.address,
        fileName: task.fileName,
        fileSize: task.fileSize,
        readSegment: (index: number, size: number, into?: Uint8Array<ArrayBuffer>) => (into ? options.readSegment(index, size, into) : options.readSegment(index, size)),
        ...this.segmentHasher(task),
        dataShards: DATA_SHARDS,
        parityShards: PARITY_SHARDS,
        durationSeconds: task.durationSeconds,
        ...(secret && !task.intentId ? { encryption: secret } : {}),
        ...(isPrivate && task.collectionId ? { collectionId: task.collectionId } : {}),
        ...(task.descriptionIntentId ? { descriptionIntentId: task.descriptionIntentId } : {}),
        ...(task.intentId ? { resumeIntentId: task.intentId } : {}),
        onProgressDetail: progress,
      } as UploadRunOptions & Record<string, unknown>),
    );
    this.dataKeys.set(task.id, result.dataKeyBase64 ?? "");
    return result;
  }

  private permissionsForAgent(keys: readonly unknown[], agentAddress: string): unknown {
    const derive = this.deps.agentAddressOf;
    for (const key of keys) {
      let address = "";
      try {
        address = derive ? derive(key) : String((key as { agentAddress?: unknown; agent_address?: unknown }).agentAddress ?? (key as { agent_address?: unknown }).agent_address ?? "");
      } catch {
        continue;
      }
      if (address !== "" && address.toLowerCase() === agentAddress.toLowerCase()) return (key as { permissions?: unknown }).permissions ?? null;
    }
    return null;
  }

  // The engine's resume record of a task: what an earlier run of the same owner, file name and
  // size got to before it stopped.
  private resumeRecord(task: UploadTask): ResumeRecordView | undefined {
    const storage = this.deps.storage ?? (typeof window !== "undefined" ? window.localStorage : undefined);
    try {
      const text = storage?.getItem(resumeRecordKey(task.master || this.deps.wallet.address, task.fileName, task.fileSize));
      if (!text) return undefined;
      const record = JSON.parse(text) as Record<string, unknown>;
      if (record === null || typeof record !== "object" || record.version !== 1) return undefined;
      const str = (v: unknown) => (typeof v === "string" ? v.trim() : "");
      return { intentId: str(record.intentId), fileRoot: str(record.fileRoot), createTxHash: str(record.createTxHash) };
    } catch {
      return undefined;
    }
  }

  // A task whose intent creation reached the chain before its id was recorded (the page ended
  // between the broadcast and the next progress write) takes that intent over: from the
  // engine's resume record, or, when the record holds only the signed creation, from the
  // owner's unfinished intent with the record's file root. Answers whether it now has one.
  private async adoptBroadcastIntent(task: UploadTask): Promise<boolean> {
    if (task.intentId || isFinishedStatus(task.status) || task.text) return Boolean(task.intentId);
    const record = this.resumeRecord(task);
    if (!record) return false;
    let intentId = record.intentId;
    if (!intentId && record.createTxHash && record.fileRoot && this.deps.api.listUserIntents) {
      try {
        const answer = await this.deps.api.listUserIntents(this.deps.wallet.address);
        const list = Array.isArray(answer) ? answer : Array.isArray((answer as { intents?: unknown })?.intents) ? (answer as { intents: unknown[] }).intents : [];
        const found = (list as Array<Record<string, unknown>>)
          .filter((i) => i && (i.file_root ?? i.fileRoot) === record.fileRoot && (UNFINISHED_INTENT_STATUSES as readonly string[]).includes(String(i.status)))
          .sort((a, b) => Number(b.created_at_unix ?? 0) - Number(a.created_at_unix ?? 0))[0];
        intentId = found ? String(found.intent_id ?? found.intentId ?? "") : "";
      } catch {
        intentId = "";
      }
    }
    if (!intentId) return false;
    await this.runner.adoptIntent(task.id, intentId);
    return true;
  }

  async start(): Promise<void> {
    if (this.started || this.stopped) return;
    this.started = true;
    try {
      await this.sessions.reconcilePendingSessions();
    } catch {
      // Tried again when a batch needs its session.
    }
    await this.runner.recover();
    await this.rebindSources();
    for (const task of await this.store.list()) {
      if (this.stopped) return;
      if (await this.adoptBroadcastIntent(task)) continue;
      if (this.deps.resumeUnpaidOnStart !== false && task.status === "queued" && !task.intentId) await this.runner.pause(task.id);
    }
    for (const task of await this.runner.listWithLive()) this.lastStatus.set(task.id, task.status);
    this.scheduleChange();
    this.timer = setInterval(() => void this.runOnce(), Math.max(MIN_INTERVAL_MS, this.deps.intervalMs ?? DEFAULT_HOST_INTERVAL_MS));
    void this.runOnce();
  }

  private async rebindSources(): Promise<void> {
    if (!this.deps.statSource) return;
    for (const task of await this.store.list()) {
      if (!task.sourcePath || this.sources.has(task.id)) continue;
      try {
        const stat = await this.deps.statSource(task.sourcePath);
        if (stat && stat.size === task.fileSize) {
          this.sources.set(task.id, { name: task.fileName, size: task.fileSize, path: task.sourcePath, owned: task.sourceOwned });
        }
      } catch {
        // Stays without source: the runner asks for it again.
      }
    }
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== undefined) clearInterval(this.timer);
    if (this.emitTimer !== undefined) clearTimeout(this.emitTimer);
    this.timer = undefined;
    this.emitTimer = undefined;
    this.runner.halt();
  }

  async runOnce(): Promise<void> {
    if (this.stopped) return;
    try {
      await this.runner.run();
    } catch {
      // The next tick tries again.
    }
    try {
      for (const task of await this.runner.listWithLive()) this.lastStatus.set(task.id, task.status);
      await this.sessions.sweepSessionSettlements();
    } catch {
      // As above.
    }
    this.scheduleChange();
  }

  kick(): Promise<void> {
    return this.runOnce();
  }

  async list(): Promise<UploadTask[]> {
    return (await this.runner.listWithLive()).sort((a, b) => b.createdAt - a.createdAt);
  }

  async enqueue(input: EnqueueInput): Promise<UploadTask> {
    if (input.agentAddress) {
      let secret: AgentSecret | undefined | null;
      try {
        secret = await this.deps.resolveAgentSecret(input.agentAddress);
      } catch {
        secret = undefined;
      }
      if (!secret) throw new AgentKeyUnavailableError();
    }
    const { name, size, access, duration, path, owned, blob: _blob, ...sameNamed } = input;
    const task = createUploadTask({
      ...sameNamed,
      master: this.deps.wallet.address,
      fileName: name,
      fileSize: size,
      privacy: access ?? "",
      durationSeconds: duration ?? 0,
      sourcePath: path ?? "",
      sourceOwned: owned === true,
      ...(this.deps.clock ? { now: this.deps.clock() } : {}),
    });
    if (input.blob || input.path) {
      this.sources.set(task.id, {
        name: input.name,
        size: input.size,
        ...(input.blob ? { blob: input.blob } : {}),
        ...(input.path ? { path: input.path } : {}),
        owned: input.owned === true,
      });
    }
    if (task.privacy === "private") this.secretOf(task);
    // The encoder's workers start while the task waits for its turn and its session.
    if (input.blob || input.path) warmSegmentEncoderForFile(DATA_SHARDS, PARITY_SHARDS, input.size);
    await this.runner.enqueue(task);
    this.lastStatus.set(task.id, task.status);
    this.scheduleChange();
    return task;
  }

  async pause(id: string): Promise<void> {
    await this.runner.pause(id);
    this.scheduleChange();
  }

  async resume(id: string): Promise<boolean> {
    const ok = await this.runner.resume(id);
    this.scheduleChange();
    if (ok) await this.runOnce();
    return ok;
  }

  retry(id: string): Promise<boolean> {
    return this.resume(id);
  }

  // Before a task without intent is ended here alone, it takes over an intent that its run
  // created before the page ended: that one must be terminated on the chain to free its fee.
  async terminate(id: string, reason = "user_stop"): Promise<void> {
    const task = await this.store.get(id);
    if (task && !this.runner.liveTask(id)) await this.adoptBroadcastIntent(this.runner.liveTask(id) ?? task);
    await this.runner.terminate(id, reason);
    this.scheduleChange();
  }

  async remove(id: string): Promise<boolean> {
    const ok = await this.runner.remove(id);
    this.scheduleChange();
    return ok;
  }

  async markTerminatedByIntent(intentId: string, reason = "user_stop"): Promise<void> {
    const wanted = intentId.toLowerCase();
    const task = (await this.runner.listWithLive()).find((t) => t.intentId !== "" && t.intentId.toLowerCase() === wanted);
    if (task) await this.runner.markTerminated(task.id, reason);
    this.scheduleChange();
  }

  hasSource(id: string): boolean {
    return this.sources.has(id);
  }
}
