// What the download engine needs of the segment format and the erasure code, handed in by the
// caller (the page binds them to the upload side's functions of the same names), so that the
// engine itself holds no copy of either.

// Where a shard is fetched from: `path` (with its query) under `base`.
export interface ShardLocation {
  base: string;
  path: string;
}

// Hashing and decoding of one segment's shards.
export interface ShardCodec {
  // Merkle root over 4096-byte leaves of one shard's bytes, 64 lower-case hex digits.
  shardHash(data: Uint8Array): string | Promise<string>;
  // The same shard hash, computed where the bytes may have to move (a worker): the bytes to use
  // afterwards are the returned ones, the given array may be left empty. Used instead of
  // `shardHash` on fetched shards when present.
  hashShard?(data: Uint8Array): Promise<{ hash: string; data: Uint8Array }>;
  // The shard at `where` fetched and hashed off the page's thread (a worker), as the gateway
  // client's shard download would fetch it; null where that cannot be done, and the engine then
  // fetches the shard itself. Used for shard sources whose client names their location
  // (`ShardApi.shardLocation`).
  fetchShard?(where: ShardLocation, signal: AbortSignal): Promise<{ hash: string; data: Uint8Array }> | null;
  // Merkle root of a list of hash texts (parents hash their children's hex texts).
  merkleRoot(hashes: readonly string[]): string | Promise<string>;
  // The segment of `segmentLength` bytes from k + m entries in shard order (null for a missing
  // shard), or null when fewer than k are present or the selection is singular.
  decodeShards(shards: ReadonlyArray<Uint8Array | null>, k: number, m: number, segmentLength: number): Uint8Array | null;
}

// Segment decryption of a private file. A tag that does not verify fails with the platform's
// decryption error (named "OperationError"); every other failure is another error.
export interface SegmentCipher {
  decryptSegment(stored: Uint8Array, dataKey: Uint8Array, nonceBase: Uint8Array, keyHash: string, index: number, planHash: string, previousChain: Uint8Array): Promise<Uint8Array>;
  segmentPlanHashHex(keyHash: string, nonceBase: Uint8Array, plaintextSize: number, plaintextSegmentSize: number, segmentCount: number): string | Promise<string>;
  segmentChainNext(stored: Uint8Array, index: number): Uint8Array | Promise<Uint8Array>;
}
