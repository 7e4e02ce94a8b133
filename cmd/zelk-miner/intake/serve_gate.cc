/*
 * Decides whether an intent's shards may be handed out by asking the gateway and remembering the
 * answer. ServableIntent looks in the cache under the mutex, releases it for the request and takes
 * it again to store the result. Of a decision's two times, checked governs reuse and eviction,
 * while verified limits how long an earlier yes may stand in.
 */
#include "cmd/zelk-miner/intake/serve_gate.h"

#include "cmd/zelk-miner/core/miner.h"
#include "platform/core/go_fields.h"
#include "platform/http/route_pattern.h"

namespace zelk::miner {
namespace {

constexpr auto kReuse = std::chrono::seconds(5);
constexpr auto kStandIn = std::chrono::seconds(30);

}  // namespace

ServeGate::ServeGate(Miner& miner, WallClock clock) : miner_(miner), clock_(std::move(clock)) {}

size_t ServeGate::CacheSize() const {
  core::MutexLock lock(mu_);
  return cache_.size();
}

bool ServeGate::ServableIntent(const http::CancelToken& cancel, std::string_view intent_id) {
  // A request that names no intent passes without a gateway read or a cache entry.
  if (intent_id.empty()) return true;
  const std::string intent(intent_id);
  {
    core::MutexLock lock(mu_);
    auto it = cache_.find(intent);
    if (it != cache_.end() && clock_() - it->second.checked < kReuse) return it->second.servable;
  }
  int status = 0;
  std::string error = "<nil>";
  bool readable = false, servable = false;
  // Threads that miss the cache together each send a request, and the last to finish sets the
  // entry.
  auto reply = miner_.Get(cancel, "/intents/" + http::EscapePathSegment(intent));
  if (!reply) {
    error = reply.error().Text();
  } else {
    status = reply->status;
    if (status == 200) {
      std::string storage_status, access_reason;
      auto rec = core::GoRecord::Parse(reply->body, "main.intentServeView");
      if (rec && rec->String("storage_status", storage_status) &&
          rec->String("access_reason", access_reason)) {
        readable = true;
        servable = storage_status != "expired" && storage_status != "deleted" &&
                   storage_status != "terminating" && access_reason.empty();
      }
    }
  }
  const Time now = clock_();
  core::MutexLock lock(mu_);
  if (readable) {
    StoreLocked(intent, {servable, now, now});
    return servable;
  }
  const std::string head = "serve gate: intent " + intent + " unreadable (" +
                           std::to_string(status) + ", " + error + "); ";
  auto it = cache_.find(intent);
  if (it != cache_.end() && it->second.servable && now - it->second.verified < kStandIn) {
    const Time verified = it->second.verified;
    // Only checked moves on, so repeated failures cannot extend the grace: verified at 0 s, failed
    // reads at 6, 12, 18 and 24 s still allow, one at 30 s refuses.
    StoreLocked(intent, {true, now, verified});
    miner_.Log()(head + "using the last verified decision");
    return true;
  }
  // Storing a refusal ends the grace: further unreadable answers refuse too, until a readable one
  // allows the intent.
  StoreLocked(intent, {false, now, Time{}});
  miner_.Log()(head + "refusing");
  return false;
}

void ServeGate::StoreLocked(const std::string& intent, Decision d) {
  // Replacing an existing entry evicts nothing, since the map does not grow.
  if (!cache_.contains(intent) && cache_.size() >= kServeCacheEntries) {
    auto oldest = cache_.begin();
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->second.checked < oldest->second.checked) oldest = it;
    }
    cache_.erase(oldest);
  }
  cache_[intent] = d;
}

}  // namespace zelk::miner
