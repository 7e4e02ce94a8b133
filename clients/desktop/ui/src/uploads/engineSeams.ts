// What the engine's intent, shard and finalisation phases take from the rest of an upload run.
// The run (`upload`) owns the plan, the transports, the progress reporter, the resume records
// and the signers; it hands them in through these small contracts, so each phase can be driven
// by fakes in its tests.
import type { ActiveMiner } from "../chain/answers";
import type { CallOptions, SignBatchRequest } from "../chain/chainApi";
import type { JsonMessage } from "../chain/tx/jsonMessages";
import type { ShardAssignment, ShardUploadDocument, ShardUploadOutcome } from "./shardTypes";
import type { UploadAuthResolver } from "./uploadAuthProvider";
import type { ProgressPatch } from "./uploadProgress";

// The engine's records that have their own homes, under the names the phases import.
export type { ResumeTarget } from "./resumeTarget";
export type { ShardAssignment, ShardUploadDocument, ShardUploadOutcome } from "./shardTypes";
export type { UploadAuthorization } from "./uploadAuth";
export type { UploadAuthProvider, UploadAuthResolver } from "./uploadAuthProvider";
export type { ProgressPatch, UploadStage } from "./uploadProgress";
export type { UploadPlan } from "./uploadPlan";

// The gateway calls the phases make; `ChainApi` has them all.
export interface UploadGateway {
  getBaseUrl(): string;
  getChainId(options?: CallOptions): Promise<string>;
  getIntent(id: string, options?: CallOptions): Promise<unknown>;
  getTx(hash: string, options?: CallOptions): Promise<unknown>;
  getTxResult(hash: string, options?: CallOptions): Promise<unknown>;
  listUserIntents(address: string, options?: CallOptions): Promise<unknown>;
  getMiners(options?: CallOptions): Promise<unknown[]>;
  getActiveMiners(options?: CallOptions): Promise<ActiveMiner[]>;
  signBatch(request: SignBatchRequest, options?: CallOptions): Promise<unknown>;
}

// The answer of one signed and broadcast transaction.
export interface UploadTxResult {
  txhash?: unknown;
  height?: unknown;
  code?: unknown;
  // The chain's reason when `code` is not 0.
  log?: unknown;
}

export interface UploadTxOptions {
  gas?: number;
  memo: string;
  // Runs right before broadcasting; throwing from it stops the broadcast.
  beforeBroadcast?: () => Promise<void>;
  // Receives the signed transaction's hash before it is broadcast.
  onSignedTx?: (hash: string) => void;
  // The upload session whose gas escrow pays, when the executor charges one; empty: none.
  sessionId?: string;
}

// Signs and broadcasts one transaction of the given messages (the caller's `execTx` or an
// upload signer's `exec`).
export type UploadTxExecutor = (messages: JsonMessage[], options: UploadTxOptions) => Promise<UploadTxResult>;

// The run's progress reporter (`ProgressReporter.update`).
export interface UploadProgressSink {
  update(patch: ProgressPatch): void;
}

// What the chain's shard list says is already stored: the done segments and the settled slots
// ("segment:shard" to the holding miner's address in lower case).
export interface StoredShardState {
  doneSegments: number[];
  settledSlots: Map<string, string>;
}

// The fields of the run's resume record that these phases change; the run fills the rest.
export interface ResumeRecordState {
  intentId: string;
  committedSegments: number[];
  createTxHash?: string;
}

export type ResumeRecordWriter = (state: ResumeRecordState) => Promise<void>;

export interface ShardSendOptions {
  retries: number;
  baseDelayMs: number;
  signal?: AbortSignal | null;
  chunkBytes: number;
  auth: UploadAuthResolver;
  // The shard's bytes; the document's `dataBase64` is empty when the shard is above `chunkBytes`
  // (it goes in chunks, each written in base64 from these bytes).
  data?: Uint8Array;
  // No miner can hold any byte of the shard yet (its intent was created by this run): the first
  // chunk goes without asking the miner what it holds.
  unstaged?: boolean;
}

// Sends one shard to its miner and brings back the receipt (`uploadShardChunked`).
export type ShardSender = (doc: ShardUploadDocument, assignment: ShardAssignment, options: ShardSendOptions) => Promise<ShardUploadOutcome>;

// Runs tasks with at most `limit` in flight and gives their settled results in item order; an
// item never started has no entry (`runWithConcurrency`).
export type ConcurrencyRunner = <T, R>(
  items: readonly T[],
  limit: number,
  task: (item: T, index: number) => Promise<R>,
  signal?: AbortSignal | null,
) => Promise<(PromiseSettledResult<R> | undefined)[]>;

// The segment pipeline of the run: the plaintext reader, segment encryption with its chain
// value, and the 4+2 encoder that gives a stored segment's shards in shard order.
export interface SegmentPipeline {
  readSegment(index: number): Promise<Uint8Array>;
  encryptSegment(plain: Uint8Array, index: number, previousChain: Uint8Array): Promise<Uint8Array>;
  segmentChainNext(stored: Uint8Array, index: number): Promise<Uint8Array>;
  encodeShards(stored: Uint8Array, index: number): Promise<Uint8Array[]>;
  // Called with a shard encodeShards gave once its send has settled and nothing reads it any
  // more (never at a stop, where a send given up may still read it): its buffer may then serve
  // a shard of a later segment.
  releaseShard?(shard: Uint8Array): void;
  // true: the segment after the one being sent is read and made as soon as that one's turn
  // begins, without waiting until every shard of the segment before it is in. For a pipeline
  // whose making of a segment takes about as long as the sending of one (the encoder writing
  // the chunks' texts as well): made only once the segment two before is all in, it comes
  // late and the slots wait for it. One more segment's shards are then held.
  makesNextEarly?: boolean;
}
