// The checks of a shard against its plan entry before anything is sent, and the upload
// document the miner (or the gateway) receives with it:
//   {"intent_id", "user", "file_root", "segment_id", "segment_root", "shard_index",
//    "shard_hash" (the plan's text as given), "shard_size",
//    "auth": {"signature", "nonce", "expiry"}}                    in this order
// and, for the gateway only, "data_base64" after them.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "uploadauth/envelope.h"
#include "uploadclient/plan.h"

namespace zelk::uploadclient {

// Errors, in the order checked ("%d/%d" the segment id and shard index):
//   "upload client: shard %d/%d has no pinned hash; use the gateway"
//   "upload client: shard %d/%d is %d bytes, plan says %d"
//   "upload client: shard %d/%d hash mismatch: got %s want %s"
//   "upload client: shard %d/%d has no miner EVM address"
[[nodiscard]] core::Status CheckShard(const PlanShard& shard, core::ByteView data);

// The size the document and the authorisation carry: the plan's when at least 1, else the
// data's length.
int64_t DocumentShardSize(const PlanShard& shard, core::ByteView data);

nlohmann::ordered_json UploadDocument(const Plan& plan, const PlanShard& shard,
                                      core::ByteView data, const uploadauth::Envelope& auth);
nlohmann::ordered_json AuthJson(const uploadauth::Envelope& auth);

// "%d/%d" of a shard's coordinates.
std::string Coordinates(const PlanShard& shard);

}  // namespace zelk::uploadclient
