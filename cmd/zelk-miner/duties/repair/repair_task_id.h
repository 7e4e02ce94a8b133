// The repair task's two names: the text id of the chain's query views and the 32-byte id of its
// transaction messages.
//
//   text id := "repair_" intent ":" segment ":" shard
//   intent  := 64 hexadecimal digits (either case on the first read; the chain's own parser
//              takes lower case only), segment := decimal 0..150, shard := decimal 0..5
//
// The 32-byte id is the storage rules' taskID over the repair tag (task_id.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/error.h"
#include "platform/core/shard_geometry.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::miner {

inline constexpr std::string_view kRepairTaskPrefix = "repair_";
inline constexpr uint16_t kMaxRepairSegment = core::kMaxSegments;
inline constexpr uint8_t kRepairShardsPerSegment = core::kShardsPerSegment;

struct RepairTaskFields {
  uint16_t segment = 0;
  uint8_t shard = 0;
  storage::Hash intent_id{};
};

// The lenient first read of a text id. Errors, %q the whole text:
//   "invalid repair task id %q: expected repair_ prefix"
//   "invalid repair task id %q: expected <intent64>:<segment>:<shard>"
//   "invalid repair task id %q: intent hex: %w"
//   "invalid repair task id %q: segment"          (not a 16-bit decimal, or above 150)
//   "invalid repair task id %q: shard"            (not an 8-bit decimal, or 6 and above)
[[nodiscard]] core::Result<RepairTaskFields> ParseRepairTaskExternal(std::string_view text);

// The 32-byte id of a text id, accepted only when the chain's strict parser
// (storage::ParseRepairTaskID) accepts the text for the derived id; its error, or the first
// read's, comes back unchanged.
[[nodiscard]] core::Result<storage::Hash> RepairTaskIDBytes(std::string_view text);

}  // namespace zelk::miner
