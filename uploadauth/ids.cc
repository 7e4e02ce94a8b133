/*
 * Turns intent id and shard hash texts into 32 raw bytes: one helper strips the optional prefixes,
 * checks the length and decodes, and the comparison parses both sides so that different spellings
 * of one id match.
 */
#include "uploadauth/ids.h"

#include <algorithm>
#include <string>

#include "platform/core/hex.h"
#include "platform/core/strconv.h"

namespace zelk::uploadauth {
namespace {

core::Result<std::array<uint8_t, 32>> ParseHex32(std::string_view what, std::string_view text,
                                                 bool intent_prefix) {
  std::string_view s = core::TrimSpace(text);
  if (intent_prefix && s.starts_with("intent_")) s.remove_prefix(7);
  if (s.starts_with("0x")) s.remove_prefix(2);
  // The order counts: "0x0X" loses both prefixes, while "0X0x" keeps its "0x" and fails the length
  // check with 66 characters.
  if (s.starts_with("0X")) s.remove_prefix(2);
  const std::string quoted = core::Quote(text);
  if (s.size() != 64) {
    return core::Fail(std::string(what) + " " + quoted + " is not 32 bytes of hex");
  }
  auto bytes = core::HexDecode(s);
  if (!bytes) {
    return core::Fail(core::Error::WrapText(
        std::string(what) + " " + quoted + " is not hex: " + bytes.error().Text(), bytes.error()));
  }
  std::array<uint8_t, 32> out;
  // 64 digits decode to 32 bytes, so the copy fills the array exactly.
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

core::Result<std::array<uint8_t, 32>> ParseIntentID(std::string_view text) {
  return ParseHex32("intent id", text, true);
}

bool SameIntentID(std::string_view a, std::string_view b) {
  auto x = ParseIntentID(a);
  auto y = ParseIntentID(b);
  // Two unreadable texts do not match, even when they are equal.
  return x && y && *x == *y;
}

core::Result<std::array<uint8_t, 32>> ParseShardHash(std::string_view text) {
  return ParseHex32("shard hash", text, false);
}

}  // namespace zelk::uploadauth
