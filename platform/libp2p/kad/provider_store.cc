#include "platform/libp2p/kad/provider_store.h"

#include <algorithm>

namespace zelk::libp2p::kad {

ProviderStore::ProviderStore(Now now, Clock::duration validity)
    : now_(std::move(now)), validity_(validity) {}

void ProviderStore::Add(const core::Bytes& key, const PeerRecord& provider) {
  const auto expires = now_() + validity_;
  std::lock_guard lock(mu_);
  auto& held = records_[key];
  for (auto& h : held) {
    if (h.record.id == provider.id) {
      if (!provider.addrs.empty()) h.record.addrs = provider.addrs;
      h.expires = expires;
      return;
    }
  }
  held.push_back({provider, expires});
}

std::vector<PeerRecord> ProviderStore::Get(const core::Bytes& key) const {
  const auto now = now_();
  std::lock_guard lock(mu_);
  std::vector<PeerRecord> out;
  auto it = records_.find(key);
  if (it == records_.end()) return out;
  std::erase_if(it->second, [&](const Held& h) { return h.expires <= now; });
  for (const auto& h : it->second) out.push_back(h.record);
  if (it->second.empty()) records_.erase(it);
  return out;
}

size_t ProviderStore::Expire() {
  const auto now = now_();
  std::lock_guard lock(mu_);
  size_t dropped = 0;
  for (auto it = records_.begin(); it != records_.end();) {
    dropped += std::erase_if(it->second, [&](const Held& h) { return h.expires <= now; });
    it = it->second.empty() ? records_.erase(it) : std::next(it);
  }
  return dropped;
}

size_t ProviderStore::Size() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& [key, held] : records_) n += held.size();
  return n;
}

}  // namespace zelk::libp2p::kad
