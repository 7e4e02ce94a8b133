// The gateway's plan of one intent (GET /intents/{id}) as the assignment check reads it:
//   {"intent_id": s, "user": s, "file_root": s,
//    "segments": [{"segment_id": int, "segment_root": s, "shard_hashes": [s, ...]}],
//    "assignments": [{"miner_address": s, "segment_id": int, "shard_index": int,
//                     "shard_hash": s, "shard_size": int}]}
// Other keys are ignored; a value of the wrong JSON type fails the plan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

namespace zelk::miner {

struct PlanSegment {
  int64_t segment_id = 0;
  std::string segment_root;
  std::vector<std::string> shard_hashes;
};

struct PlanAssignment {
  std::string miner_address;
  int64_t segment_id = 0;
  int64_t shard_index = 0;
  std::string shard_hash;
  int64_t shard_size = 0;
};

struct IntentPlan {
  std::string intent_id;
  std::string user;
  std::string file_root;
  std::vector<PlanSegment> segments;
  std::vector<PlanAssignment> assignments;
};

[[nodiscard]] core::Result<IntentPlan> ParseIntentPlan(std::string_view body);

}  // namespace zelk::miner
