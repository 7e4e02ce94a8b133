/*
 * Hashes the fields of repair and delete tasks into 32-byte ids, writes the same fields as text
 * and parses such text back. A parser checks the shape first, then the fields, and last recomputes
 * the hash from what it parsed and compares it with the id the caller expects, so well-formed text
 * that names another task is refused. Numbers go through one decimal reader that accepts a single
 * spelling per value, and hex must be lowercase, so a task has only one accepted text.
 */
#include "x/storage/types/rules/task_id.h"

#include <optional>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "x/storage/types/rules/errors.h"
#include "x/storage/types/rules/hash.h"
#include "x/storage/types/rules/preimage.h"

namespace zelk::storage {
namespace {

// Both limits are inclusive: segment 150 and shard 5 are the last ones accepted.
constexpr uint64_t kMaxSegment = core::kMaxSegments;
constexpr uint64_t kMaxShard = core::kShardsPerSegment - 1;
// Equals kDeleteReasonMinerDrain, the highest reason. ParseDeleteTaskID refuses 0 itself, because
// the coordinate reader has no lower bound.
constexpr uint64_t kMaxReason = 2;

// Keeps the sentinel's kind and starts from its text, so a caller can match the error whatever the
// detail says.
core::Error Invalid(std::string_view detail) {
  std::string text = ErrInvalidTaskID().Text();
  text.append(": ").append(detail);
  return core::Error::OfKind(KindOf(RulesReason::kInvalidTaskId), std::move(text));
}

// How a decimal text fails the shared three-step check, if it does.
enum class DecimalFault { kNone, kNotCanonical, kNotUnsigned, kTooLarge };

// Reads canonical unsigned decimal: non-empty, no leading "0" unless the text is "0", only
// the digits 0-9. Values above 2^64 - 1 report kTooLarge.
DecimalFault ReadDecimal(std::string_view text, uint64_t& value) {
  // Set before the checks, so the caller's variable is defined on failure too; after kTooLarge it
  // holds only the digits read so far.
  value = 0;
  // "0" passes, "" and "007" do not. This runs before the digit scan, so "0x1" is reported as not
  // canonical.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return DecimalFault::kNotCanonical;
  // A pass of its own, so a stray character wins over overflow: thirty digits followed by "a" give
  // kNotUnsigned, not kTooLarge.
  for (char c : text) {
    if (c < '0' || c > '9') return DecimalFault::kNotUnsigned;
  }
  for (char c : text) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. After
    // 1844674407370955161 the digit 5 still fits and gives 2^64 - 1, while the digit 6 is refused.
    if (value > (UINT64_MAX - d) / 10) return DecimalFault::kTooLarge;
    value = value * 10 + d;
  }
  return DecimalFault::kNone;
}

// Keeps empty parts: "a::b" gives "a", "" and "b", and an empty text gives one empty part. The
// parsers can therefore refuse a wrong number of separators by the count alone. The parts are
// views into s and must not outlive its text.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the end, so the last part is pushed by the same branch as the others.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// An empty text passes, so the callers check for 64 characters first.
bool IsLowerHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

core::Result<Hash> DecodeHash(std::string_view text, std::string_view what) {
  auto bytes = core::HexDecode(text);
  if (!bytes) return std::unexpected(Invalid(std::string(what) + " hex: " + bytes.error().Text()));
  Hash h{};
  if (bytes->size() != h.size()) {
    return std::unexpected(Invalid(std::string(what) + " hex: wrong length"));
  }
  std::copy(bytes->begin(), bytes->end(), h.begin());
  return h;
}

}  // namespace

// Built once, on the first call, so callers may keep the reference.
const core::Error& ErrInvalidTaskID() {
  static const core::Error kErr = RulesError(RulesReason::kInvalidTaskId);
  return kErr;
}

Hash taskID(std::string_view tag, uint16_t segment, uint8_t shard, const Hash& intent_id) {
  // 35 is intent id 32, segment 2 and shard 1.
  internal::Preimage p(tag.size() + 35);
  p.Tag(tag).Raw(intent_id).U16(segment).U8(shard);
  return core::Sha256(p.View());
}

Hash DeleteTaskID(uint16_t segment, uint8_t shard, uint32_t miner_id, uint8_t reason,
                  uint64_t generation, const Hash& intent_id, const Hash& shard_hash) {
  // 26 + 32 + 4 + 32 + 2 + 1 + 1 + 8 = 106. The order of the appends is part of the id and differs
  // from the text form, where the segment and shard come before the miner.
  internal::Preimage p(106);
  p.Tag(kDeleteTaskTag)
      .Raw(intent_id)
      .U32(miner_id)
      .Raw(shard_hash)
      .U16(segment)
      .U8(shard)
      .U8(reason)
      .U64(generation);
  return core::Sha256(p.View());
}

std::string formatTaskID(std::string_view kind, uint16_t segment, uint8_t shard,
                         const Hash& intent_id) {
  std::string out(kind);
  out.push_back('_');
  core::HexAppend(intent_id, out);
  // std::to_string promotes the 8-bit shard to int, so shard 4 becomes the digit "4". It writes no
  // leading zeros, as the parsers require.
  out.append(":").append(std::to_string(segment)).append(":").append(std::to_string(shard));
  return out;
}

std::string FormatDeleteTaskID(uint16_t segment, uint8_t shard, uint32_t miner_id, uint8_t reason,
                               uint64_t generation, const Hash& intent_id, const Hash& shard_hash) {
  // The head has the same layout as a repair text; the tail supplies what ParseDeleteTaskID reads
  // as parts 3 to 6.
  std::string out = formatTaskID("delete", segment, shard, intent_id);
  out.append(":").append(std::to_string(miner_id)).append(":");
  core::HexAppend(shard_hash, out);
  out.append(":").append(std::to_string(reason)).append(":").append(std::to_string(generation));
  return out;
}

core::Result<uint16_t> parseTaskCoordinate(std::string_view text, uint64_t max) {
  uint64_t v = 0;
  DecimalFault fault = ReadDecimal(text, v);
  if (fault == DecimalFault::kNotCanonical) {
    return std::unexpected(Invalid("coordinate must be canonical decimal"));
  }
  if (fault == DecimalFault::kNotUnsigned) {
    return std::unexpected(Invalid("coordinate must be unsigned decimal"));
  }
  // The 16-bit test protects the cast below when a caller's max is above 65535.
  if (fault == DecimalFault::kTooLarge || v > UINT16_MAX || v > max) {
    return std::unexpected(
        Invalid("coordinate " + core::Quote(text) + " is outside 0.." + std::to_string(max)));
  }
  return static_cast<uint16_t>(v);
}

core::Result<uint32_t> parseTaskUint32(std::string_view text) {
  uint64_t v = 0;
  switch (ReadDecimal(text, v)) {
    case DecimalFault::kNotCanonical:
      return std::unexpected(Invalid("miner must be canonical decimal"));
    case DecimalFault::kNotUnsigned:
      return std::unexpected(Invalid("miner must be unsigned decimal"));
    case DecimalFault::kTooLarge:
      return std::unexpected(Invalid("miner is outside uint32"));
    case DecimalFault::kNone:
      break;
  }
  // kTooLarge covers only values past 64 bits, so 4294967296 gets this far; without the test the
  // cast would turn it into 0.
  if (v > UINT32_MAX) return std::unexpected(Invalid("miner is outside uint32"));
  return static_cast<uint32_t>(v);
}

core::Result<uint64_t> parseTaskGeneration(std::string_view text) {
  uint64_t v = 0;
  switch (ReadDecimal(text, v)) {
    case DecimalFault::kNotCanonical:
      return std::unexpected(Invalid("generation must be canonical decimal"));
    case DecimalFault::kNotUnsigned:
      return std::unexpected(Invalid("generation must be unsigned decimal"));
    case DecimalFault::kTooLarge:
      return std::unexpected(Invalid("generation must be nonzero uint64"));
    case DecimalFault::kNone:
      break;
  }
  // "0" is canonical and reads without a fault, so it needs its own test.
  if (v == 0) return std::unexpected(Invalid("generation must be nonzero uint64"));
  return v;
}

core::Result<TaskCoordinates> parseTaskID(std::string_view kind, std::string_view tag,
                                          std::string_view text, const Hash& expected) {
  std::string prefix(kind);
  prefix.push_back('_');
  if (!text.starts_with(prefix)) {
    return std::unexpected(Invalid("expected " + std::string(kind) + " prefix"));
  }
  std::vector<std::string_view> parts = Split(text.substr(prefix.size()), ':');
  if (parts.size() != 3 || parts[0].size() != 64) {
    return std::unexpected(Invalid("expected <intent64>:<segment>:<shard>"));
  }
  // If the decoder took uppercase digits, the bytes and the derived id would be the same, and the
  // comparison at the end would not notice the second spelling.
  if (!IsLowerHex(parts[0])) {
    return std::unexpected(Invalid("intent must be 64 lowercase hex characters"));
  }
  TaskCoordinates out;
  ASSIGN_OR_RETURN(out.intent_id, DecodeHash(parts[0], "intent"));
  ASSIGN_OR_RETURN(out.segment, parseTaskCoordinate(parts[1], kMaxSegment));
  ASSIGN_OR_RETURN(uint16_t shard, parseTaskCoordinate(parts[2], kMaxShard));
  out.shard = static_cast<uint8_t>(shard);
  // A text with valid fields but shard 3 where the expected id was made with shard 4 fails only
  // here.
  if (taskID(tag, out.segment, out.shard, out.intent_id) != expected) {
    return std::unexpected(Invalid("internal ID does not match derived ID"));
  }
  return out;
}

core::Result<TaskCoordinates> ParseRepairTaskID(std::string_view text, const Hash& expected) {
  return parseTaskID("repair", kRepairTaskTag, text, expected);
}

core::Result<DeleteTaskFields> ParseDeleteTaskID(std::string_view text, const Hash& expected) {
  constexpr std::string_view kPrefix = "delete_";
  if (!text.starts_with(kPrefix)) return std::unexpected(Invalid("expected delete prefix"));
  std::vector<std::string_view> parts = Split(text.substr(kPrefix.size()), ':');
  if (parts.size() != 7 || parts[0].size() != 64 || parts[4].size() != 64) {
    return std::unexpected(Invalid(
        "expected <intent64>:<segment>:<shard>:<miner>:<shardHash64>:<reason>:<generation>"));
  }
  if (!IsLowerHex(parts[0]) || !IsLowerHex(parts[4])) {
    return std::unexpected(Invalid("hashes must be 64 lowercase hex characters"));
  }
  DeleteTaskFields out;
  ASSIGN_OR_RETURN(out.intent_id, DecodeHash(parts[0], "intent"));
  ASSIGN_OR_RETURN(out.shard_hash, DecodeHash(parts[4], "shard hash"));
  ASSIGN_OR_RETURN(out.segment, parseTaskCoordinate(parts[1], kMaxSegment));
  ASSIGN_OR_RETURN(uint16_t shard, parseTaskCoordinate(parts[2], kMaxShard));
  out.shard = static_cast<uint8_t>(shard);
  ASSIGN_OR_RETURN(out.miner_id, parseTaskUint32(parts[3]));
  // Not passed through ASSIGN_OR_RETURN, so a bad spelling, a value above 2 and the value 0 share
  // one text.
  auto reason = parseTaskCoordinate(parts[5], kMaxReason);
  if (!reason || *reason == 0) return std::unexpected(Invalid("invalid delete reason"));
  out.reason = static_cast<uint8_t>(*reason);
  ASSIGN_OR_RETURN(out.generation, parseTaskGeneration(parts[6]));
  // All seven fields enter the hash, so a difference in the reason or the generation alone is
  // enough to be refused.
  if (DeleteTaskID(out.segment, out.shard, out.miner_id, out.reason, out.generation, out.intent_id,
                   out.shard_hash) != expected) {
    return std::unexpected(Invalid("internal ID does not match derived ID"));
  }
  return out;
}

}  // namespace zelk::storage
