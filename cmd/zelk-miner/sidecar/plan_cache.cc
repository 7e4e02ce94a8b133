#include "cmd/zelk-miner/sidecar/plan_cache.h"

#include "platform/core/status_macros.h"

namespace zelk::miner::sidecar {

core::Result<uploadclient::Plan> PlanCache::Get(const std::string& intent, const Fetch& fetch) {
  {
    core::MutexLock lock(mu_);
    auto it = plans_.find(intent);
    if (it != plans_.end() && now_() - it->second.at < kPlanFresh) return it->second.plan;
  }
  ASSIGN_OR_RETURN(uploadclient::Plan plan, fetch(intent));
  core::MutexLock lock(mu_);
  const WallClock::time_point now = now_();
  if (plans_.size() >= kPlanCacheSize) {
    std::erase_if(plans_, [&](const auto& kv) { return now - kv.second.at > kPlanStale; });
  }
  if (plans_.size() >= kPlanCacheSize) plans_.erase(plans_.begin());
  plans_[intent] = Entry{plan, now};
  return plan;
}

size_t PlanCache::Size() const {
  core::MutexLock lock(mu_);
  return plans_.size();
}

}  // namespace zelk::miner::sidecar
