/*
 * Keeps expiring records in one list per key, next to a count per peer and a total that have to
 * match those lists. Add, Get and the sweep all remove expired entries through DropExpired, which
 * lowers both counts as it goes. The limits are checked against these counts, so expired records
 * take up room until something prunes them.
 */
#include "platform/libp2p/kad/provider_store.h"

#include <algorithm>

namespace zelk::libp2p::kad {
namespace {

constexpr auto kSweepGap = std::chrono::seconds(1);

}  // namespace

ProviderStore::ProviderStore(Now now, Clock::duration validity, ProviderLimits limits)
    : now_(std::move(now)), validity_(validity), limits_(limits) {}

void ProviderStore::DropExpired(std::vector<Held>& held, Clock::time_point now) const {
  std::erase_if(held, [&](const Held& h) REQUIRES(mu_) {
    // A record ends at the very instant of its expiry: added at 0 h with 48 h validity, it is gone
    // at exactly 48 h.
    if (h.expires > now) return false;
    auto it = per_peer_.find(h.record.id);
    // Each held record was counted on insertion, so the entry is found; erasing it at zero keeps
    // the map to peers that still hold records.
    if (--it->second == 0) per_peer_.erase(it);
    --total_;
    return true;
  });
}

bool ProviderStore::Add(const core::Bytes& key, const PeerRecord& provider) {
  const auto now = now_();
  const auto expires = now + validity_;
  core::MutexLock lock(mu_);
  auto& held = records_[key];
  // Pruning comes before the search, so a peer returning after its expiry counts as new and has to
  // pass the limits.
  DropExpired(held, now);
  for (auto& h : held) {
    if (h.record.id == provider.id) {
      if (!provider.addrs.empty()) h.record.addrs = provider.addrs;
      h.expires = expires;
      // A renewal changes no count and keeps its place in the list, which is why it returns before
      // the limits are looked at.
      return true;
    }
  }
  auto full = [&]() REQUIRES(mu_) {
    auto count = per_peer_.find(provider.id);
    const size_t of_peer = count == per_peer_.end() ? 0 : count->second;
    return of_peer >= limits_.per_peer || total_ >= limits_.total;
  };
  // Expired records under other keys may make room; looking for them costs a pass over the
  // store, so a flood of refused records makes one pass a second at most.
  if (full() && now - last_sweep_ >= kSweepGap) {
    last_sweep_ = now;
    ExpireLocked(now);
  }
  if (full()) {
    // The lookup above may have created an empty list for this key; removing it keeps refused adds
    // from growing the map. It is looked up anew because the sweep may have erased it, leaving
    // `held` dangling.
    if (auto it = records_.find(key); it != records_.end() && it->second.empty()) {
      records_.erase(it);
    }
    return false;
  }
  auto& room = records_[key];  // the sweep may have dropped the list
  room.push_back({provider, expires});
  ++per_peer_[provider.id];
  ++total_;
  return true;
}

std::vector<PeerRecord> ProviderStore::Get(const core::Bytes& key) const {
  const auto now = now_();
  core::MutexLock lock(mu_);
  std::vector<PeerRecord> out;
  auto it = records_.find(key);
  if (it == records_.end()) return out;
  DropExpired(it->second, now);
  for (const auto& h : it->second) out.push_back(h.record);
  if (it->second.empty()) records_.erase(it);
  return out;
}

size_t ProviderStore::Expire() {
  const auto now = now_();
  core::MutexLock lock(mu_);
  return ExpireLocked(now);
}

size_t ProviderStore::ExpireLocked(Clock::time_point now) const {
  const size_t before = total_;
  for (auto it = records_.begin(); it != records_.end();) {
    DropExpired(it->second, now);
    it = it->second.empty() ? records_.erase(it) : std::next(it);
  }
  return before - total_;
}

size_t ProviderStore::Size() const {
  core::MutexLock lock(mu_);
  return total_;
}

}  // namespace zelk::libp2p::kad
