/*
 * Keeps a mutex-guarded map from holder to the time it was last marked slow. Record adds,
 * refreshes or removes a mark, and Slow checks its age, so an expired mark stops counting even
 * while it is still in the map.
 */
#include "cmd/zelk-miner/duties/repair/slow_sources.h"

#include <algorithm>

namespace zelk::miner {

void SlowSources::Record(std::string_view holder, bool slow, Clock::time_point now) {
  if (holder.empty()) return;
  core::MutexLock lock(mu_);
  auto it = marked_.find(holder);
  if (!slow) {
    if (it != marked_.end()) marked_.erase(it);
    return;
  }
  if (it != marked_.end()) {
    it->second = now;
    return;
  }
  // Only a new holder needs room: expired marks go first, and the oldest live one only if the map
  // is still full.
  if (marked_.size() >= kSlowSourcesKept) {
    std::erase_if(marked_, [&](const auto& m) { return now - m.second >= kSlowSourceMemory; });
  }
  if (marked_.size() >= kSlowSourcesKept) {
    marked_.erase(std::min_element(marked_.begin(), marked_.end(), [](const auto& a, const auto& b) {
      return a.second < b.second;
    }));
  }
  marked_.emplace(std::string(holder), now);
}

bool SlowSources::Slow(std::string_view holder, Clock::time_point now) const {
  core::MutexLock lock(mu_);
  auto it = marked_.find(holder);
  return it != marked_.end() && now - it->second < kSlowSourceMemory;
}

}  // namespace zelk::miner
