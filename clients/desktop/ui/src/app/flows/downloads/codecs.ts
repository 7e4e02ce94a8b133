// The download engine's codec and cipher bound to the upload side's functions of the same names.
// Shards are fetched and hashed by the hashing workers (or, where the gateway client names no
// location, hashed there after the page fetched them); `shardHash` stays for callers without
// bytes to move.
import type { SegmentCipher, ShardCodec } from "../../../downloads/codec";
import { decodeShards } from "../../../uploads/erasure";
import { merkleRoot, shardHashAsync } from "../../../uploads/merkle";
import { decryptSegment, segmentChainNext, segmentPlanHashHex } from "../../../uploads/segmentCrypto";
import { fetchShardInWorkers, hashShardInWorkers } from "../../../uploads/shardHashPool";

export const downloadCodec: ShardCodec = {
  shardHash: (data) => shardHashAsync(data),
  hashShard: hashShardInWorkers,
  fetchShard: fetchShardInWorkers,
  merkleRoot,
  decodeShards,
};
export const downloadCipher: SegmentCipher = { decryptSegment, segmentPlanHashHex, segmentChainNext };
