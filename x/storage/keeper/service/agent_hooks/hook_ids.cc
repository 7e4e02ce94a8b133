/*
 * Turns identifier texts into 32-byte hashes and back. Both parsers share one hex decoder and
 * differ in the prefix, the zero check and the error details.
 */
#include "x/storage/keeper/service/agent_hooks/hook_ids.h"

#include <algorithm>
#include <optional>

#include "platform/core/hex.h"
#include "x/storage/keeper/service/agent_hooks/hook_errors.h"
#include "x/storage/types/records/all_zero.h"

namespace zelk::storage::keeper {

namespace {

// The 32 bytes of a hex text, or nothing.
std::optional<Hash> DecodeHash32(std::string_view text) {
  // Exactly 32 decoded bytes are required, so the copy below fills the hash and cannot overrun it.
  auto bytes = core::HexDecode(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Hash h{};
  std::copy(bytes->begin(), bytes->end(), h.begin());
  return h;
}

}  // namespace

core::Result<Hash> parseHash32Hex(std::string_view text) {
  std::optional<Hash> h = DecodeHash32(text);
  if (!h) return core::Fail(HookInvalidRequest("expected a 32-byte hex ID"));
  return *h;
}

std::string SessionAuthID(const Hash& session_id) {
  return std::string(kSessionAuthPrefix) + core::HexEncode(session_id);
}

core::Result<Hash> parseSessionAuthID(std::string_view text) {
  // This test must precede the substr below, which throws when the text is shorter than the
  // prefix.
  if (!text.starts_with(kSessionAuthPrefix)) {
    return core::Fail(HookInvalidRequest("not a session ID"));
  }
  std::optional<Hash> h = DecodeHash32(text.substr(kSessionAuthPrefix.size()));
  if (!h) return core::Fail(HookInvalidRequest("invalid session ID"));
  if (AllZero(*h)) return core::Fail(HookInvalidRequest("session ID must not be zero"));
  return *h;
}

}  // namespace zelk::storage::keeper
