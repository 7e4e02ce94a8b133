#include "cmd/zelk-miner/store/shard_keys.h"

#include "platform/core/strconv.h"

namespace zelk::miner {
namespace {

constexpr size_t kMaxIntentKey = 96;
constexpr size_t kMaxShardKey = 128;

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
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
    key.push_back(c);
  }
  return key;
}

bool SameShardHash(std::string_view a, std::string_view b) {
  return core::EqualFoldASCII(BareShardHash(a), BareShardHash(b));
}

}  // namespace zelk::miner
