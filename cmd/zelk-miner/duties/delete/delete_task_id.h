// The 32-byte id of a delete task from the text id that the delete-task board lists,
//
//   "delete_" intent-hex64 ":" segment ":" shard ":" miner ":" shard-hash-hex64 ":" reason ":"
//   generation
//
// read first leniently (the texts below name the first part that fails), then once more with
// the storage rule's strict parser (lower-case hex, canonical decimals, the derived id).
#pragma once

#include <string_view>

#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::miner {

struct ParsedDeleteTask {
  storage::Hash id{};                // storage::DeleteTaskID of the fields
  storage::DeleteTaskFields fields;  // as the text names them
};

// Errors, in the order of the checks (each text begins "invalid delete task id %q: "):
// "expected delete_ prefix"; "expected <intent64>:<segment>:<shard>:<miner>:<shardHash64>:
// <reason>:<generation>" (not 7 parts, or a hash part not 64 characters); "intent hex: %w";
// "shard hash hex: %w"; "segment" (not decimal or above 150); "shard" (above 5); "miner"
// (not 32-bit); "reason" (not 1 or 2); "generation" (0 or not 64-bit). Then the error of
// storage::ParseDeleteTaskID, unchanged.
[[nodiscard]] core::Result<ParsedDeleteTask> ParseDeleteTaskText(std::string_view text);

// ParseDeleteTaskText's id.
[[nodiscard]] core::Result<storage::Hash> DeleteTaskIDBytes(std::string_view text);

}  // namespace zelk::miner
