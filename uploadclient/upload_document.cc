/*
 * Checks a shard's data against its plan entry and builds the JSON document that goes with it.
 * CheckShard returns the first failure it meets, and UploadDocument does not call it, so a caller
 * has to run the check first. The functions share no state and work from their arguments alone.
 */
#include "uploadclient/upload_document.h"

#include "p2pnet/shard_verify.h"
#include "platform/core/strconv.h"

namespace zelk::uploadclient {

std::string Coordinates(const PlanShard& shard) {
  return std::to_string(shard.SegmentID) + "/" + std::to_string(shard.ShardIndex);
}

core::Status CheckShard(const PlanShard& shard, core::ByteView data) {
  const std::string head = "upload client: shard " + Coordinates(shard);
  if (!shard.AuthReady || shard.ShardHash.empty()) {
    return core::Fail(head + " has no pinned hash; use the gateway");
  }
  // A size below 1 means unknown and skips the comparison. Testing it first also keeps a negative
  // size from becoming a huge unsigned number in the cast.
  if (shard.ShardSize >= 1 && static_cast<uint64_t>(shard.ShardSize) != data.size()) {
    return core::Fail(head + " is " + std::to_string(data.size()) + " bytes, plan says " +
                      std::to_string(shard.ShardSize));
  }
  const std::string got = p2pnet::ShardCommitment(data);
  // Only the plan's text needs normalising; it may carry 0x or capitals.
  const std::string want = NormalShardHash(shard.ShardHash);
  if (got != want) return core::Fail(head + " hash mismatch: got " + got + " want " + want);
  if (core::TrimSpace(shard.MinerEVM).empty()) {
    return core::Fail(head + " has no miner EVM address");
  }
  return {};
}

int64_t DocumentShardSize(const PlanShard& shard, core::ByteView data) {
  return shard.ShardSize >= 1 ? shard.ShardSize : static_cast<int64_t>(data.size());
}

nlohmann::ordered_json AuthJson(const uploadauth::Envelope& auth) {
  nlohmann::ordered_json j;
  j["signature"] = auth.signature;
  j["nonce"] = auth.nonce;
  j["expiry"] = auth.expiry;
  return j;
}

nlohmann::ordered_json UploadDocument(const Plan& plan, const PlanShard& shard,
                                      core::ByteView data, const uploadauth::Envelope& auth) {
  // ordered_json keeps insertion order, so the order of these assignments is the order in the
  // document.
  nlohmann::ordered_json j;
  j["intent_id"] = plan.IntentID;
  j["user"] = plan.User;
  j["file_root"] = plan.FileRoot;
  j["segment_id"] = shard.SegmentID;
  j["segment_root"] = shard.SegmentRoot;
  j["shard_index"] = shard.ShardIndex;
  j["shard_hash"] = shard.ShardHash;
  j["shard_size"] = DocumentShardSize(shard, data);
  j["auth"] = AuthJson(auth);
  return j;
}

}  // namespace zelk::uploadclient
