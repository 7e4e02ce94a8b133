// The options and the result of one upload run, with the defaults the run applies. Key
// material, signers and stores belong to other parts of the engine; they pass through here as
// the callers give them.
import type { TxSigner } from "../chain/tx/txSigner";
import type { AgentKeyRecordForRecovery } from "../keys/recoverDataKey";
import type { UploadTxExecutor } from "./engineSeams";
import type { UploadSessionStore } from "./resumeRecords";
import type { InclusionOptions } from "./txOutcome";
import type { SignDigest } from "./uploadAuthProvider";
import type { DetailProgressCallback, LegacyProgressCallback } from "./uploadProgress";
import type { SegmentEncryption, SegmentHasher, SegmentReader } from "./uploadPlan";
import type { UploadSigner } from "./uploadSigners";

export const UPLOAD_DEADLINE_SECONDS = 604_800;
export const DEFAULT_SEGMENT_PROFILE = "legacy";

export interface UploadRunOptions {
  // Owner account (hex address).
  master: string;
  fileName: string;
  data?: Uint8Array;
  readSegment?: SegmentReader;
  // A public file's segments planned where the file is (uploadPlan.ts).
  hashSegment?: SegmentHasher;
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
  // The resume record store; the page's local storage when absent.
  sessionStore?: UploadSessionStore;
  segmentProfile?: string;
  segmentSize?: number;
  segmentDevice?: string;
  segmentNetwork?: string;
  segmentMemoryBudgetBytes?: number;
  ownerEncryptionPrivateKey?: string;
  ownerVaultKey?: Uint8Array;
  // The ECDH secret of an address envelope's ephemeral key, computed where the owner key lives.
  ecdhSharedSecret?: (ephemeralPublicKey: string) => Promise<Uint8Array>;
  agentKeys?: readonly AgentKeyRecordForRecovery[];
  ownerPrivateKey?: string;
  ownerSignDigest?: SignDigest;
  grantAgentEnvelope?: boolean;
  // The caller's executor; it runs the before-broadcast hook itself.
  execTx?: UploadTxExecutor;
  signer?: UploadSigner;
  // Manual upload: the owner's key in the page, or its native signer.
  owner?: { privateKey?: string; signer?: TxSigner };
  // Automation: an agent key (its address is that of the key when not given).
  agent?: { privateKey: string; agentAddress?: string; encryptionPrivateKey?: string; permissions?: readonly string[] };
  uploadAuth?: { privateKey?: string; signDigest?: SignDigest; evmChainId?: number; rpcUrl?: string; ttlSeconds?: number };
  maxConcurrentUploads?: number;
  shardRetries?: number;
  retryBaseDelayMs?: number;
  shardChunkBytes?: number;
  // Miners on loopback or private addresses get their shards straight from the page instead of
  // through the gateway's relay: a development network on one machine, and tests. Off by default.
  allowLocalEndpoints?: boolean;
  txTimeoutMs?: number;
  createReconcileTimeoutMs?: number;
  createReconcilePollIntervalMs?: number;
  finalizeTimeoutMs?: number;
  finalizePollIntervalMs?: number;
  // How long and how often to wait for each batch commit's block result.
  commitInclusion?: InclusionOptions;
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
