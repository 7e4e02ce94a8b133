// Repair and delete task ids: their 32-byte form, their text form and the strict parsers
// that turn a text id back into its fields and prove that it names a given 32-byte id.
//
// repair task id := SHA-256 of "ostrel/storage/repair-task" (26) | intent id (32) |
//                   segment u16 | shard u8                                   (61 bytes)
// delete task id := SHA-256 of "ostrel/storage/delete-task" (26) | intent id (32) |
//                   miner id u32 | shard hash (32) | segment u16 | shard u8 | reason u8 |
//                   generation u64                                          (106 bytes)
// repair text    := "repair_" intent-hex ":" segment ":" shard
// delete text    := "delete_" intent-hex ":" segment ":" shard ":" miner ":" shard-hash-hex
//                   ":" reason ":" generation
// Hex is 64 lowercase digits; numbers are unsigned decimal without leading zeros.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr std::string_view kRepairTaskTag = "ostrel/storage/repair-task";
inline constexpr std::string_view kDeleteTaskTag = "ostrel/storage/delete-task";

// Delete reasons.
inline constexpr uint8_t kDeleteReasonIntentPurge = 1;
inline constexpr uint8_t kDeleteReasonMinerDrain = 2;

// The sentinel "invalid task ID" (RulesReason::kInvalidTaskId). Parser failures read
// "invalid task ID: <detail>" and satisfy err.Is(ErrInvalidTaskID()).
const core::Error& ErrInvalidTaskID();

// SHA-256 of tag | intent id | segment u16 | shard u8; with kRepairTaskTag, the repair task id.
Hash taskID(std::string_view tag, uint16_t segment, uint8_t shard, const Hash& intent_id);

Hash DeleteTaskID(uint16_t segment, uint8_t shard, uint32_t miner_id, uint8_t reason,
                  uint64_t generation, const Hash& intent_id, const Hash& shard_hash);

// kind + "_" + intent hex + ":" + segment + ":" + shard.
std::string formatTaskID(std::string_view kind, uint16_t segment, uint8_t shard,
                         const Hash& intent_id);

std::string FormatDeleteTaskID(uint16_t segment, uint8_t shard, uint32_t miner_id, uint8_t reason,
                               uint64_t generation, const Hash& intent_id,
                               const Hash& shard_hash);

struct TaskCoordinates {
  uint16_t segment = 0;
  uint8_t shard = 0;
  Hash intent_id{};
};

struct DeleteTaskFields {
  uint16_t segment = 0;
  uint8_t shard = 0;
  uint32_t miner_id = 0;
  uint8_t reason = 0;
  uint64_t generation = 0;
  Hash intent_id{};
  Hash shard_hash{};
};

// Parses "<kind>_<intent64>:<segment>:<shard>" and checks that taskID(tag, ...) equals
// expected. Segments run 0..150 and shards 0..5.
[[nodiscard]] core::Result<TaskCoordinates> parseTaskID(std::string_view kind,
                                                        std::string_view tag,
                                                        std::string_view text,
                                                        const Hash& expected);

[[nodiscard]] core::Result<TaskCoordinates> ParseRepairTaskID(std::string_view text,
                                                              const Hash& expected);

[[nodiscard]] core::Result<DeleteTaskFields> ParseDeleteTaskID(std::string_view text,
                                                               const Hash& expected);

// Canonical unsigned decimal at most max (and within 16 bits).
[[nodiscard]] core::Result<uint16_t> parseTaskCoordinate(std::string_view text, uint64_t max);
// Canonical unsigned decimal within 32 bits (0 accepted).
[[nodiscard]] core::Result<uint32_t> parseTaskUint32(std::string_view text);
// Canonical unsigned decimal within 64 bits and not 0.
[[nodiscard]] core::Result<uint64_t> parseTaskGeneration(std::string_view text);

}  // namespace zelk::storage
