/*
 * Maps chain URLs to chain ids under one mutex, with order_ deciding which entry leaves first; a
 * lookup does not renew an entry's place.
 */
#include "clients/desktop/src/signer/chain_id_cache.h"

namespace zelk::desktop::signer {

std::optional<std::string> ChainIdCache::Find(const std::string& chain_url) const {
  core::MutexLock lock(mu_);
  auto it = ids_.find(chain_url);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

void ChainIdCache::Insert(const std::string& chain_url, const std::string& chain_id) {
  core::MutexLock lock(mu_);
  // A known URL keeps its place in order_, so the queue never holds a key twice.
  if (auto it = ids_.find(chain_url); it != ids_.end()) {
    it->second = chain_id;
    return;
  }
  if (ids_.size() >= kMaxChainIds) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
  ids_.emplace(chain_url, chain_id);
  order_.push_back(chain_url);
}

size_t ChainIdCache::Size() const {
  core::MutexLock lock(mu_);
  return ids_.size();
}

}  // namespace zelk::desktop::signer
