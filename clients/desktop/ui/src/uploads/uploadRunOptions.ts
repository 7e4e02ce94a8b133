// The options and the result of one upload run, with the defaults the run applies. Key
// material, signers and stores belong to other parts of the engine; they pass through here as
// the callers give them.
import type { DetailProgressCallback, LegacyProgressCallback } from "./uploadProgress";
import type { SegmentEncryption, SegmentReader } from "./uploadPlan";

export const UPLOAD_DEADLINE_SECONDS = 604_800;
export const DEFAULT_MAX_CONCURRENT_UPLOADS = 4;
export const DEFAULT_TX_TIMEOUT_MS = 90_000;
export const DEFAULT_CREATE_RECONCILE_TIMEOUT_MS = 60_000;
export const DEFAULT_CREATE_RECONCILE_POLL_INTERVAL_MS = 1_000;
export const DEFAULT_FINALIZE_TIMEOUT_MS = 30_000;
export const DEFAULT_FINALIZE_POLL_INTERVAL_MS = 1_000;
export const DEFAULT_SEGMENT_PROFILE = "legacy";

export interface UploadTxResult {
  txhash: string;
  height?: number | string;
  code?: number;
}

export type UploadTxExecutor = (
  messages: unknown[],
  options: { gas?: number; memo?: string; beforeBroadcast?: () => Promise<void>; onSignedTx?: (txHash: string) => void },
) => Promise<UploadTxResult>;

export interface UploadRunOptions {
  // Owner account (hex address).
  master: string;
  fileName: string;
  data?: Uint8Array;
  readSegment?: SegmentReader;
  fileSize?: number;
  dataShards: number;
  parityShards: number;
  durationSeconds?: number;
  contentType?: string;
  descriptionIntentId?: string;
  collectionId?: string;
  sessionId?: string;
  encryption?: SegmentEncryption;
  resume?: boolean;
  resumeIntentId?: string;
  sessionStore?: unknown;
  segmentProfile?: string;
  segmentSize?: number;
  segmentDevice?: string;
  segmentNetwork?: string;
  segmentMemoryBudgetBytes?: number;
  ownerEncryptionPrivateKey?: unknown;
  ownerVaultKey?: unknown;
  ecdhSharedSecret?: unknown;
  agentKeys?: unknown;
  ownerPrivateKey?: string;
  ownerSignDigest?: (digest: Uint8Array) => Promise<Uint8Array>;
  grantAgentEnvelope?: boolean;
  execTx?: UploadTxExecutor;
  signer?: unknown;
  owner?: unknown;
  agent?: unknown;
  uploadAuth?: { privateKey?: string; signDigest?: unknown; evmChainId?: number; rpcUrl?: string; ttlSeconds?: number };
  maxConcurrentUploads?: number;
  shardRetries?: number;
  retryBaseDelayMs?: number;
  shardChunkBytes?: number;
  txTimeoutMs?: number;
  createReconcileTimeoutMs?: number;
  createReconcilePollIntervalMs?: number;
  finalizeTimeoutMs?: number;
  finalizePollIntervalMs?: number;
  signal?: AbortSignal;
  onProgress?: LegacyProgressCallback;
  onProgressDetail?: DetailProgressCallback;
}

export interface UploadRunResult {
  intentId: string;
  dealId: string;
  // Standard base64 of a private file's data key; empty for a public file.
  dataKeyBase64: string;
  // Every transaction of the run, in order.
  txHashes: string[];
  // Wei as decimal text.
  lockedFee: string;
}

// Whether the options hold key material that can open a private intent's key envelopes.
export function holdsOwnerKeyMaterial(options: UploadRunOptions): boolean {
  return Boolean(options.ownerEncryptionPrivateKey || options.ownerVaultKey || options.ecdhSharedSecret);
}
