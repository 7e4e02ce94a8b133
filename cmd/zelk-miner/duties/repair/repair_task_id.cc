/*
 * Converts a task's text id into the 32-byte id used in transactions. The text is split and
 * range-checked into fields, the id is hashed from those fields, and the chain's parser then has
 * to accept the text for that id.
 */
#include "cmd/zelk-miner/duties/repair/repair_task_id.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cmd/zelk-miner/text/text_parts.h"
#include "platform/core/hex.h"
#include "platform/core/parse_number.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::miner {
core::Result<RepairTaskFields> ParseRepairTaskExternal(std::string_view text) {
  const std::string head = "invalid repair task id " + core::Quote(text) + ": ";
  if (!text.starts_with(kRepairTaskPrefix)) {
    return core::Fail(head + "expected " + std::string(kRepairTaskPrefix) + " prefix");
  }
  const std::vector<std::string_view> parts = SplitAt(text.substr(kRepairTaskPrefix.size()), ':');
  // The length test guarantees that a successful decode yields exactly 32 bytes, so the copy below
  // fills intent_id without running past it.
  if (parts.size() != 3 || parts[0].size() != 64) {
    return core::Fail(head + "expected <intent64>:<segment>:<shard>");
  }
  RepairTaskFields f;
  auto intent = core::HexDecode(parts[0]);
  if (!intent) return core::Fail(core::Error::WrapText(head + "intent hex: " + intent.error().Text(),
                                                       intent.error()));
  std::copy(intent->begin(), intent->end(), f.intent_id.begin());
  auto segment = core::ParseUint(parts[1], 10, 16);
  // This limit is inclusive while the shard limit below is exclusive: segment 150 and shard 5 are
  // the last accepted. Both checks come before the narrowing casts.
  if (!segment || *segment > kMaxRepairSegment) return core::Fail(head + "segment");
  auto shard = core::ParseUint(parts[2], 10, 8);
  if (!shard || *shard >= kRepairShardsPerSegment) return core::Fail(head + "shard");
  f.segment = static_cast<uint16_t>(*segment);
  f.shard = static_cast<uint8_t>(*shard);
  return f;
}

core::Result<storage::Hash> RepairTaskIDBytes(std::string_view text) {
  ASSIGN_OR_RETURN(RepairTaskFields f, ParseRepairTaskExternal(text));
  const storage::Hash id = storage::taskID(storage::kRepairTaskTag, f.segment, f.shard, f.intent_id);
  // Needed because the first read is lenient: an intent in upper-case hex decodes and hashes well,
  // yet is refused here rather than in a transaction.
  RETURN_IF_ERROR(storage::ParseRepairTaskID(text, id));
  return id;
}

}  // namespace zelk::miner
