/*
 * Turns intent ids and shard hashes, as callers write them, into names the shard store can use in
 * paths, and tells whether two writings mean the same thing. Keys are built from a short list of
 * allowed characters, so a dot or a path separator refuses the whole text, with "" as the answer.
 * An id that parses as a 32-byte intent takes one canonical spelling; any other falls back on the
 * plain key check.
 */
#include "cmd/zelk-miner/store/shard_keys.h"

#include <algorithm>

#include "platform/core/hex.h"
#include "platform/core/strconv.h"
#include "uploadauth/ids.h"

namespace zelk::miner {
namespace {

// Leaves room for the longest spelling built below: "intent_0x" and 64 digits make 73 characters.
constexpr size_t kMaxIntentKey = 96;
constexpr size_t kMaxShardKey = 128;
constexpr std::string_view kIntentPrefix = "intent_";

bool IntentKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string_view BareShardHash(std::string_view hash) {
  hash = core::TrimSpace(hash);
  if (hash.starts_with("0x")) hash.remove_prefix(2);
  return hash;
}

std::string IntentKey(std::string_view intent_id) {
  const std::string_view id = core::TrimSpace(intent_id);
  if (id.empty() || id.size() > kMaxIntentKey) return "";
  for (char c : id) {
    if (!IntentKeyChar(c)) return "";
  }
  return std::string(id);
}

std::string ShardKey(std::string_view shard_hash) {
  const std::string_view h = BareShardHash(shard_hash);
  if (h.empty() || h.size() > kMaxShardKey) return "";
  std::string key;
  key.reserve(h.size());
  for (char c : h) {
    // Only A to F are folded ('A' is 65, and 65 + 32 is 'a'); a 'G' stays as it is and fails the
    // next test.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
    key.push_back(c);
  }
  return key;
}

std::optional<std::string> IntentHex(std::string_view intent_id) {
  auto id = uploadauth::ParseIntentID(intent_id);
  if (!id) return std::nullopt;
  return core::HexEncode(*id);
}

std::string CanonicalIntentKey(std::string_view intent_id) {
  if (auto hex = IntentHex(intent_id)) return std::string(kIntentPrefix) + *hex;
  return IntentKey(intent_id);
}

std::vector<std::string> IntentKeySpellings(std::string_view intent_id) {
  std::vector<std::string> keys;
  const auto add = [&](std::string key) {
    // Dropping the empty key leaves the list empty for an unusable id, so no caller joins "" to
    // the store's directory.
    if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) {
      keys.push_back(std::move(key));
    }
  };
  // A valid intent key of a 32-byte id is one of these four, so the id as given is among them.
  add(CanonicalIntentKey(intent_id));
  if (auto hex = IntentHex(intent_id)) {
    add(*hex);
    add("0x" + *hex);
    add(std::string(kIntentPrefix) + "0x" + *hex);
  }
  return keys;
}

bool SameIntentId(std::string_view a, std::string_view b) {
  a = core::TrimSpace(a);
  b = core::TrimSpace(b);
  // Tested before the comparison, because two blank texts would otherwise count as equal.
  if (a.empty() || b.empty()) return false;
  return a == b || uploadauth::SameIntentID(a, b);
}

bool SameShardHash(std::string_view a, std::string_view b) {
  return core::EqualFoldASCII(BareShardHash(a), BareShardHash(b));
}

}  // namespace zelk::miner
