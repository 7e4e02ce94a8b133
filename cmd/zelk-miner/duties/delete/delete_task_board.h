// One page of the gateway's delete-task board, GET /delete-tasks?status=..&miner=..&limit=..
// &offset=..: a JSON object whose key "tasks" holds the rows
//
//   {"tasks": [{"task_id": "delete_...", "intent_id": "...", "shard_hash": "...",
//               "shard_cid": "...", "status": "...", "deadline_unix": 0,
//               "miner_address": "...", "segment_index": 0, "shard_index": 0,
//               "reason": "miner_drain"}, ...]}
//
// Keys are matched without regard to ASCII case; keys the row does not know are ignored; a
// missing key or null leaves the field empty; numbers must be JSON numbers within the field's
// range. The body is read by core::ReadJson (its depth and size limits).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

namespace zelk::miner {

// The reason text that selects the drain hand-over checks.
inline constexpr std::string_view kDrainReason = "miner_drain";

struct DeleteTaskRow {
  std::string task_id;     // "delete_" text id; the de-duplication key
  std::string intent_id;   // selects the shard directory
  std::string shard_hash;  // the shard file's key
  std::string shard_cid;   // the file key when shard_hash is empty
  std::string status;
  int64_t deadline_unix = 0;
  std::string miner_address;
  int32_t segment_index = 0;
  int32_t shard_index = 0;
  std::string reason;
};

// Errors: those of core::ReadJson; "json: cannot unmarshal <kind> into Go value of type
// main.deleteTasksPage" for a body that is no object; "json: cannot unmarshal <kind> into Go
// struct field main.deleteTasksPage.tasks of type []main.deleteTaskView" for a list that is
// no array; for a row, "json: cannot unmarshal <kind> into Go value of type
// main.deleteTaskView" or "json: cannot unmarshal <kind> into Go struct field
// main.deleteTaskView.<key> of type <type>".
[[nodiscard]] core::Result<std::vector<DeleteTaskRow>> ReadDeleteTaskPage(std::string_view body);

}  // namespace zelk::miner
