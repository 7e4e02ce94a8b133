// Intent ids: their parsing, their canonical text and the storage intent behind them.
#include "platform/chain/context.h"
#include "platform/core/hex.h"
#include "x/ostrel/keeper/keeper.h"

namespace zelk::ostrel {

// Turns intent id text into its 32 bytes, a canonical form and the storage intent, with both later
// functions relying on this parser to decide what counts as an id.
std::optional<IntentId> parseModerationIntentID(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  auto bytes = core::HexDecode(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  IntentId id;
  std::copy(bytes->begin(), bytes->end(), id.begin());
  return id;
}

// Decoding and encoding again lowers the letter case; applying it twice changes nothing.
std::string canonicalIntentID(std::string_view text) {
  auto id = parseModerationIntentID(text);
  if (!id) return std::string(text);
  return core::HexEncode(*id);
}

core::Result<std::pair<StorageIntent, bool>> Keeper::storageIntent(
    chain::Context& ctx, std::string_view intent_id) const {
  auto id = parseModerationIntentID(intent_id);
  // Checked before the wiring, so malformed text is simply "not found".
  if (!id) return std::pair<StorageIntent, bool>{};
  if (s_.storage == nullptr) return core::Fail("moderation: the storage keeper is not wired");
  return s_.storage->GetIntent(ctx, *id);
}

}  // namespace zelk::ostrel
