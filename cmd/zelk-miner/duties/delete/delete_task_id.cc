/*
 * Parses the text form of a delete task id and derives the binary id from its parts. The text is
 * checked from the outside in: prefix, number and length of the parts, hex, then number ranges.
 * Only then is the id computed and passed with the text to the storage parser, which fills in the
 * fields.
 */
#include "cmd/zelk-miner/duties/delete/delete_task_id.h"

#include <string>
#include <vector>

#include "cmd/zelk-miner/text/text_parts.h"
#include "platform/core/hex.h"
#include "platform/core/parse_number.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"

namespace zelk::miner {
namespace {

constexpr std::string_view kDeletePrefix = "delete_";

// A decimal of at most `bits` bits within [min, max].
bool DecimalIn(std::string_view text, int bits, uint64_t min, uint64_t max, uint64_t& out) {
  // `out` is written only on success. The bit width already refuses 70000 for a 16-bit number,
  // before the range is compared.
  auto v = core::ParseUint(text, 10, bits);
  if (!v || *v < min || *v > max) return false;
  out = *v;
  return true;
}

}  // namespace

core::Result<ParsedDeleteTask> ParseDeleteTaskText(std::string_view text) {
  const std::string head = "invalid delete task id " + core::Quote(text) + ": ";
  if (!text.starts_with(kDeletePrefix)) {
    return core::Fail(head + "expected " + std::string(kDeletePrefix) + " prefix");
  }
  const auto parts = SplitAt(text.substr(kDeletePrefix.size()), ':');
  // The count is tested first, so that parts 0 and 4 exist when their lengths are read. 64 hex
  // digits decode to 32 bytes, which fixes the length of the copies below.
  if (parts.size() != 7 || parts[0].size() != 64 || parts[4].size() != 64) {
    return core::Fail(head +
                      "expected <intent64>:<segment>:<shard>:<miner>:<shardHash64>:<reason>:"
                      "<generation>");
  }
  auto intent = core::HexDecode(parts[0]);
  if (!intent) return core::Fail(core::Error::Wrap(head + "intent hex", intent.error()));
  auto shard_hash = core::HexDecode(parts[4]);
  if (!shard_hash) {
    return core::Fail(core::Error::Wrap(head + "shard hash hex", shard_hash.error()));
  }
  uint64_t segment = 0, shard = 0, miner = 0, reason = 0, generation = 0;
  // Both bounds are inclusive: segment 150 passes and 151 is refused.
  if (!DecimalIn(parts[1], 16, 0, 150, segment)) return core::Fail(head + "segment");
  if (!DecimalIn(parts[2], 8, 0, 5, shard)) return core::Fail(head + "shard");
  if (!DecimalIn(parts[3], 32, 0, UINT32_MAX, miner)) return core::Fail(head + "miner");
  if (!DecimalIn(parts[5], 8, storage::kDeleteReasonIntentPurge,
                 storage::kDeleteReasonMinerDrain, reason)) {
    return core::Fail(head + "reason");
  }
  if (!DecimalIn(parts[6], 64, 1, UINT64_MAX, generation)) return core::Fail(head + "generation");
  storage::Hash intent_id{}, shard_id{};
  std::copy(intent->begin(), intent->end(), intent_id.begin());
  std::copy(shard_hash->begin(), shard_hash->end(), shard_id.begin());
  ParsedDeleteTask out;
  // The ranges checked above make the narrowing casts lossless. The argument order differs from
  // the text, where the intent comes first and the shard hash precedes the reason.
  out.id = storage::DeleteTaskID(static_cast<uint16_t>(segment), static_cast<uint8_t>(shard),
                                 static_cast<uint32_t>(miner), static_cast<uint8_t>(reason),
                                 generation, intent_id, shard_id);
  ASSIGN_OR_RETURN(out.fields, storage::ParseDeleteTaskID(text, out.id));
  return out;
}

// Goes through the full parse, so a text with a bad part gives its error here too and not an id.
core::Result<storage::Hash> DeleteTaskIDBytes(std::string_view text) {
  ASSIGN_OR_RETURN(ParsedDeleteTask parsed, ParseDeleteTaskText(text));
  return parsed.id;
}

}  // namespace zelk::miner
