// The records one shard's transport works on: the upload document the miner reads, the slot's
// assignment, the outcome, and what the transport needs of the gateway client and of the
// upload authorisation, as interfaces the caller fills.

// The miner's upload document of one shard; the gateway client writes it with snake_case keys
// (intent_id, user, file_root, segment_id, segment_root, shard_index, shard_id, shard_hash,
// shard_cid, shard_size, policy_hash, data_base64).
export interface ShardUploadDocument {
  intentId: string;
  // The owner's address in the chain's bech32 form.
  user: string;
  fileRoot: string;
  segmentId: number;
  segmentRoot: string;
  shardIndex: number;
  // Intent id, segment and shard index joined by colons.
  shardId: string;
  shardHash: string;
  shardCID: string;
  // Bytes of the whole shard, also in the document of each chunk.
  shardSize: number;
  policyHash: string;
  // The bytes (of the shard, or of one chunk) in standard base64.
  dataBase64: string;
}

export interface ShardAssignment {
  // The miner's HTTP base URL; may be empty.
  endpoint: string;
  // May be empty.
  minerAddress: string;
  // 0 until the registry is asked.
  minerId: number;
}

export type ShardTransportLabel = "p2pDirect" | "gatewayRelay" | "minerDirect";

export interface ShardUploadOutcome {
  receipt: unknown;
  endpoint: string;
  attempts: number;
  shardSize: number;
  transport: ShardTransportLabel;
}

// An EIP-712 upload authorisation of one shard for one miner.
export interface ShardUploadAuthorization {
  signature: string;
  nonce: number | bigint | string;
  expiry: number;
}

// How the transport gets a shard's authorisation: `authorize` gives a fresh one for the
// document's intent, shard hash and whole-shard size and the assignment's miner (it fails when
// the run has no signing key), `headers` writes one as the three request headers of the relay.
export interface ShardAuthSource {
  authorize(doc: ShardUploadDocument, assignment: ShardAssignment): Promise<ShardUploadAuthorization>;
  headers(auth: ShardUploadAuthorization): Record<string, string>;
}

export interface ShardRequestOptions {
  signal?: AbortSignal | null;
  authHeaders?: Record<string, string>;
}

// The gateway client operations the transport uses (ChainApi has them all).
export interface ShardGateway {
  getBaseUrl(): string;
  uploadShard(payload: unknown, endpoint: string, options?: ShardRequestOptions): Promise<unknown>;
  uploadShardChunk(payload: unknown, endpoint: string, offset: number, final: boolean, options?: ShardRequestOptions): Promise<unknown>;
  uploadShardViaGateway(payload: unknown, minerAddress: string, options?: ShardRequestOptions): Promise<unknown>;
  uploadShardChunkViaGateway(payload: unknown, minerAddress: string, offset: number, final: boolean, options?: ShardRequestOptions): Promise<unknown>;
  probeShardUpload(intentId: string, shardHash: string, endpoint: string, options?: ShardRequestOptions): Promise<{ received: number }>;
}

// The native side's direct upload (the desktop bridge's `uploadDirect` and `cancelDirect`).
export interface DirectUploadBridge {
  uploadDirect(payload: unknown): Promise<unknown>;
  cancelDirect(requestId: string | null): Promise<unknown>;
}
