// What a download runs on: the roads of a stored file, the resume of a shard download, a
// collection's files one after another, the data key's recovery, and the shard codec and segment
// cipher bound to the upload side's functions. A chunk of its own, loaded when a download first
// starts.
import type { SegmentCipher, ShardCodec } from "../../../downloads/codec";
import { recoverDataKey, recoverOwnerDataKeyBase64 } from "../../../keys/recoverDataKey";
import { decodeShards } from "../../../uploads/erasure";
import { merkleRoot, shardHashAsync } from "../../../uploads/merkle";
import { decryptSegment, segmentChainNext, segmentPlanHashHex } from "../../../uploads/segmentCrypto";
import { fetchShardInWorkers, hashShardInWorkers } from "../../../uploads/shardHashPool";
import { collectionItemDownload, runCollectionDownload } from "./collectionDownload";
import { browserRoad, resumeShardDownload, runStoredFileDownload } from "./runDownload";

// Shards are fetched and hashed by the hashing workers (or, where the gateway client names no
// location, hashed there after the page fetched them); `shardHash` stays for callers without
// bytes to move.
export const downloadCodec: ShardCodec = {
  shardHash: (data) => shardHashAsync(data),
  hashShard: hashShardInWorkers,
  fetchShard: fetchShardInWorkers,
  merkleRoot,
  decodeShards,
};
export const downloadCipher: SegmentCipher = { decryptSegment, segmentPlanHashHex, segmentChainNext };

export const downloadEngine = {
  codec: downloadCodec,
  cipher: downloadCipher,
  runStoredFileDownload,
  resumeShardDownload,
  browserRoad,
  runCollectionDownload,
  collectionItemDownload,
  recoverDataKey,
  recoverOwnerDataKeyBase64,
};

export type DownloadEngine = typeof downloadEngine;
