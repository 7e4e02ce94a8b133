#include "clients/desktop/src/uploads/held_shards.h"

#include "clients/desktop/src/uploads/direct_upload.h"

namespace zelk::desktop::uploads {

core::Result<uint64_t> HeldShards::Add(const std::string& id, uint64_t offset,
                                       std::string_view piece, Clock::time_point now) {
  core::MutexLock lock(mu_);
  std::erase_if(held_,
                [&](const auto& entry) { return now - entry.second.touched > kHeldShardIdle; });
  auto it = held_.find(id);
  if (offset == 0) {
    if (it == held_.end()) {
      if (held_.size() >= kMaxHeldShards) return core::Fail("too many shards held");
      it = held_.emplace(id, Held{}).first;
    }
    it->second.text.clear();
  }
  const uint64_t have = it == held_.end() ? 0 : it->second.text.size();
  if (it == held_.end() || offset != have) {
    if (it != held_.end()) held_.erase(it);
    return core::Fail("piece at " + std::to_string(offset) + ", expected " + std::to_string(have));
  }
  if (piece.size() > kMaxShardBase64 - have) {
    held_.erase(it);
    return core::Fail("shard too large");
  }
  it->second.text.append(piece);
  it->second.touched = now;
  return it->second.text.size();
}

std::optional<std::string> HeldShards::Take(const std::string& id) {
  core::MutexLock lock(mu_);
  auto it = held_.find(id);
  if (it == held_.end()) return std::nullopt;
  std::string text = std::move(it->second.text);
  held_.erase(it);
  return text;
}

void HeldShards::Drop(const std::string& id) {
  core::MutexLock lock(mu_);
  held_.erase(id);
}

size_t HeldShards::Count() {
  core::MutexLock lock(mu_);
  return held_.size();
}

}  // namespace zelk::desktop::uploads
