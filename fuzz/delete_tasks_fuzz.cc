// Feeds outside text to the delete duty's readers: a page of the gateway's delete-task board
// and the text id of a delete task. Neither may crash; an id that is accepted must be the
// canonical text of its own fields, with its 32-byte id derived from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cmd/zelk-miner/duties/delete/delete_task_board.h"
#include "cmd/zelk-miner/duties/delete/delete_task_id.h"
#include "x/storage/types/rules/task_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto rows = zelk::miner::ReadDeleteTaskPage(text)) {
    for (const auto& row : *rows) (void)zelk::miner::ParseDeleteTaskText(row.task_id);
  }
  if (auto parsed = zelk::miner::ParseDeleteTaskText(text)) {
    const auto& f = parsed->fields;
    if (zelk::storage::FormatDeleteTaskID(f.segment, f.shard, f.miner_id, f.reason,
                                          f.generation, f.intent_id, f.shard_hash) != text) {
      std::abort();
    }
    if (parsed->id != zelk::storage::DeleteTaskID(f.segment, f.shard, f.miner_id, f.reason,
                                                  f.generation, f.intent_id, f.shard_hash)) {
      std::abort();
    }
  }
  return 0;
}
