// A repair task: one shard of a stored intent (a segment and a shard index) to be rebuilt on a
// miner for a reward. Its id derives from the slot, so each slot has one repair task id.
//
// value := schema u16 (2) | TaskID [32] | IntentID [32] | SegmentIndex u16 | ShardIndex u8 |
//          u16 len | ShardCID (<= 512) | ShardHash [32] | ShardSize u64 | Reason u8 |
//          Status u8 | Reward amount | CreatedAtUnix i64 | DeadlineUnix i64 |
//          CompletedAtUnix i64 | ClaimDeadlineUnix i64 | RetainUntilUnix i64 |
//          AssigneeID u32 | ProofLeafIndex u32 | ProofLeafSize u32 |
//          u16 len | EpochID (<= 128)                              (183 to 823 bytes)
//
// TaskID = SHA-256("ostrel/storage/repair-task" | IntentID | SegmentIndex u16 | ShardIndex u8).
// Segment indexes up to and including 150 are accepted: stored tasks were written under that
// bound, so it must not be tightened to the 150 segments of an intent.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/shard_geometry.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr size_t kRepairTaskMinWidth = 183;
inline constexpr size_t kRepairTaskMaxCID = 512;
inline constexpr size_t kRepairTaskMaxEpochID = 128;
inline constexpr uint16_t kRepairTaskMaxSegment = core::kMaxSegments;
inline constexpr uint8_t kRepairTaskMaxShard = core::kShardsPerSegment - 1;

// Reasons: 1 "unavailable_miner", 2 "missing_shard", 3 "proof_timeout".
// Statuses: 1 "open", 2 "pending", 3 "claimed", 4 "completed", 5 "expired".
inline constexpr uint8_t kRepairReasonMax = 3;
inline constexpr uint8_t kRepairStatusMax = 5;

// The base error "invalid repair task"; every error of the record but the codec's truncation
// error wraps it.
const core::Error& ErrInvalidRepairTask();

struct RepairTask {
  uint16_t SchemaVersion = 0;
  Hash TaskID{};
  Hash IntentID{};
  uint16_t SegmentIndex = 0;
  uint8_t ShardIndex = 0;
  std::string ShardCID;
  Hash ShardHash{};
  uint64_t ShardSize = 0;
  uint8_t Reason = 0;
  uint8_t Status = 0;
  Amount Reward;
  int64_t CreatedAtUnix = 0;
  int64_t DeadlineUnix = 0;
  int64_t CompletedAtUnix = 0;
  int64_t ClaimDeadlineUnix = 0;
  int64_t RetainUntilUnix = 0;
  uint32_t AssigneeID = 0;
  uint32_t ProofLeafIndex = 0;
  uint32_t ProofLeafSize = 0;
  std::string EpochID;

  bool operator==(const RepairTask&) const = default;
};

// The repair task id of a slot.
Hash RepairTaskID(const Hash& intent_id, uint16_t segment, uint8_t shard);

// The record's rules in order; the first that fails decides the error.
[[nodiscard]] core::Status validateRepairTask(const RepairTask& t);

[[nodiscard]] core::Result<core::Bytes> EncodeRepairTask(const RepairTask& t);
// Reads, then validates: the stored id is re-derived from the stored slot and compared.
[[nodiscard]] core::Result<RepairTask> DecodeRepairTask(core::ByteView value);

}  // namespace zelk::storage
