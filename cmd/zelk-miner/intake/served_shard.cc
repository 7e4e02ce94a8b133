/*
 * Checks a stored shard's bytes against the requested hash and CID, with a second way to match the
 * hash for legacy shards.
 */
#include "cmd/zelk-miner/intake/served_shard.h"

#include "cmd/zelk-miner/store/shard_hash_rules.h"
#include "cmd/zelk-miner/store/shard_keys.h"
#include "p2pnet/shard_verify.h"

namespace zelk::miner {

core::Status VerifyStoredShard(std::string_view hash, std::string_view cid,
                               const ShardLocation& where, core::ByteView bytes) {
  auto st = p2pnet::VerifyShard(hash, cid, bytes);
  if (st || !where.legacy) return st;
  const std::string key = ShardKey(hash);
  // Without a digest match the first check's error is returned.
  if (key.empty() || key != ServedShardDigest(bytes)) return st;
  return p2pnet::VerifyShard("", cid, bytes);
}

}  // namespace zelk::miner
