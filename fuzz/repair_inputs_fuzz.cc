// Feeds outside text to the repair duty's readers: the text id of a repair task (from the chain's
// query views), the gateway's shard grid and a body of its refusal of a relayed read. None may
// crash; an id the strict read accepts must be the canonical text of its own fields, and every
// field the lenient read accepts must lie in its range; a refusal's text is bounded, valid
// UTF-8 and free of control characters whatever the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cmd/zelk-miner/duties/repair/relay_refusal.h"
#include "cmd/zelk-miner/duties/repair/repair_task_id.h"
#include "cmd/zelk-miner/gateway/shard_grid.h"
#include "platform/core/strconv.h"
#include "x/storage/types/rules/task_id.h"

namespace {

// One line of valid UTF-8 without a control character.
bool Clean(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const zelk::core::Rune r = zelk::core::DecodeRune(text, i);
    if (!r.valid || r.value < 0x20 || (r.value >= 0x7f && r.value <= 0x9f)) return false;
    i += r.size;
  }
  return true;
}

}  // namespace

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
  const std::string refusal = zelk::miner::RelayRefusal(502, text);
  if (refusal.size() > std::string_view("HTTP 502: ").size() + zelk::miner::kRelayReasonBytes ||
      !Clean(refusal)) {
    std::abort();
  }
  return 0;
}
