// Feeds outside text to the repair duty's readers: the text id of a repair task (from the chain's
// query views) and the gateway's shard grid. Neither may crash; an id the strict read accepts
// must be the canonical text of its own fields, and every field the lenient read accepts must
// lie in its range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cmd/zelk-miner/duties/repair/repair_task_id.h"
#include "cmd/zelk-miner/gateway/shard_grid.h"
#include "x/storage/types/rules/task_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto f = zelk::miner::ParseRepairTaskExternal(text)) {
    if (f->segment > zelk::miner::kMaxRepairSegment) std::abort();
    if (f->shard >= zelk::miner::kRepairShardsPerSegment) std::abort();
    if (auto id = zelk::miner::RepairTaskIDBytes(text)) {
      const std::string canonical =
          zelk::storage::formatTaskID("repair", f->segment, f->shard, f->intent_id);
      if (canonical != text) std::abort();
      if (*id != zelk::storage::taskID(zelk::storage::kRepairTaskTag, f->segment, f->shard,
                                       f->intent_id)) {
        std::abort();
      }
    }
  }
  (void)zelk::miner::DecodeShardGrid(text);
  return 0;
}
