// A delete task: one miner's obligation to delete one shard of one slot of an intent. Its id
// derives from everything that identifies the obligation, the generation included.
//
// value := schema u16 (2) | TaskID [32] | IntentID [32] | MinerID u32 | SegmentIndex u16 |
//          ShardIndex u8 | Generation u64 | u16 len | ShardCID (<= 512) | ShardHash [32] |
//          Reason u8 | Status u8 | CreatedAtUnix i64 | DeadlineUnix i64 |
//          CompletedAtUnix i64 | RetainUntilUnix i64                  (149 to 661 bytes)
//
// TaskID = SHA-256("ostrel/storage/delete-task" | IntentID | MinerID u32 | ShardHash |
//                  SegmentIndex u16 | ShardIndex u8 | Reason u8 | Generation u64): not the
// field order. Segment indexes up to and including 150 are accepted, as stored tasks were
// written under that bound.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/shard_geometry.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr size_t kDeleteTaskMinWidth = 149;
inline constexpr size_t kDeleteTaskMaxCID = 512;
inline constexpr uint16_t kDeleteTaskMaxSegment = core::kMaxSegments;
inline constexpr uint8_t kDeleteTaskMaxShard = core::kShardsPerSegment - 1;

// Reasons: 1 "intent_purge", 2 "miner_drain". Statuses: 1 "pending", 2 "completed",
// 3 "expired".
inline constexpr uint8_t kDeleteTaskReasonMax = 2;
inline constexpr uint8_t kDeleteTaskStatusMax = 3;

// The base error "invalid delete task"; every error of the record but the codec's truncation
// error wraps it.
const core::Error& ErrInvalidDeleteTask();

struct DeleteTask {
  uint16_t SchemaVersion = 0;
  Hash TaskID{};
  Hash IntentID{};
  uint32_t MinerID = 0;
  uint16_t SegmentIndex = 0;
  uint8_t ShardIndex = 0;
  uint64_t Generation = 0;
  std::string ShardCID;
  Hash ShardHash{};
  uint8_t Reason = 0;
  uint8_t Status = 0;
  int64_t CreatedAtUnix = 0;
  int64_t DeadlineUnix = 0;
  int64_t CompletedAtUnix = 0;
  int64_t RetainUntilUnix = 0;

  bool operator==(const DeleteTask&) const = default;
};

// The id derived from the task's identifying fields.
Hash DeleteTaskIDOf(const DeleteTask& t);

// The id is compared before the range, length, reason and status rules.
[[nodiscard]] core::Status validateDeleteTask(const DeleteTask& t);

[[nodiscard]] core::Result<core::Bytes> EncodeDeleteTask(const DeleteTask& t);
[[nodiscard]] core::Result<DeleteTask> DecodeDeleteTask(core::ByteView value);

}  // namespace zelk::storage
