// The sidecar's plan cache: one upload plan per intent id (the request's text as received),
// used while younger than 30 s. A miss fetches without holding the lock, so two requests that
// miss at once both fetch and the later insert wins; a failed fetch is not cached. Before an
// insert into a full cache (64 entries) every entry older than 60 s goes, and when it is still
// full, one more entry.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/core/error.h"
#include "platform/core/mutex.h"
#include "uploadclient/plan.h"

namespace zelk::miner::sidecar {

using WallClock = std::chrono::system_clock;

inline constexpr auto kPlanFresh = std::chrono::seconds(30);
inline constexpr auto kPlanStale = std::chrono::seconds(60);
inline constexpr size_t kPlanCacheSize = 64;

class PlanCache {
 public:
  using Fetch = std::function<core::Result<uploadclient::Plan>(const std::string& intent)>;
  explicit PlanCache(std::function<WallClock::time_point()> now) : now_(std::move(now)) {}

  // The cached plan, or `fetch`'s (its error unchanged).
  [[nodiscard]] core::Result<uploadclient::Plan> Get(const std::string& intent, const Fetch& fetch);
  size_t Size() const;

 private:
  struct Entry {
    uploadclient::Plan plan;
    WallClock::time_point at;
  };
  std::function<WallClock::time_point()> now_;
  mutable core::Mutex mu_;
  std::map<std::string, Entry> plans_ GUARDED_BY(mu_);
};

}  // namespace zelk::miner::sidecar
