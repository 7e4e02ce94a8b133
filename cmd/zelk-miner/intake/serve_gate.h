// The serve gate: whether the miner may hand out an intent's shards, from the gateway's view
// of the intent (GET /intents/{id}: servable unless storage_status is exactly "expired",
// "deleted" or "terminating", or access_reason is not empty).
//
// Decisions are cached per intent id (as the reader gave it), at most 4096, and reused for
// 5 s. When the gateway cannot be read, a positive decision whose last readable answer is less
// than 30 s old stands in (keeping that answer's time); otherwise the intent is refused until
// the next read 5 s later. The gateway is never asked under the lock.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "cmd/zelk-miner/intake/upload_authorizer.h"
#include "platform/core/mutex.h"
#include "platform/http/cancel_token.h"

namespace zelk::miner {

class Miner;

inline constexpr size_t kServeCacheEntries = 4096;

class ServeGate {
 public:
  // `miner` outlives the gate; `clock` gives the current time.
  ServeGate(Miner& miner, WallClock clock);

  bool ServableIntent(const http::CancelToken& cancel, std::string_view intent_id);

  size_t CacheSize() const;

 private:
  using Time = std::chrono::system_clock::time_point;
  struct Decision {
    bool servable = false;
    Time checked{};
    Time verified{};  // zero after a refusal caused by an unreadable answer
  };
  void StoreLocked(const std::string& intent, Decision d) REQUIRES(mu_);

  Miner& miner_;
  WallClock clock_;
  mutable core::Mutex mu_;
  std::map<std::string, Decision> cache_ GUARDED_BY(mu_);
};

}  // namespace zelk::miner
