#include "clients/desktop/src/signer/chain_id_cache.h"

namespace zelk::desktop::signer {

std::optional<std::string> ChainIdCache::Find(const std::string& chain_url) const {
  std::lock_guard lock(mu_);
  auto it = ids_.find(chain_url);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

void ChainIdCache::Insert(const std::string& chain_url, const std::string& chain_id) {
  std::lock_guard lock(mu_);
  ids_.insert_or_assign(chain_url, chain_id);
}

size_t ChainIdCache::Size() const {
  std::lock_guard lock(mu_);
  return ids_.size();
}

}  // namespace zelk::desktop::signer
