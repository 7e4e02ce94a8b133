/*
 * Keeps derived vault keys in a mutex-guarded map under the joined address and chain id, and hands
 * out copies, which stay usable after Clear.
 */
#include "clients/desktop/src/signer/vault_key_cache.h"

namespace zelk::desktop::signer {

// Nothing is normalised here: an address in another case misses its entry.
std::string VaultKeyCache::Key(const std::string& address, const std::string& chain_id) {
  return address + ":" + chain_id;
}

std::optional<secret_store::Secret32> VaultKeyCache::Find(const std::string& address,
                                                          const std::string& chain_id) const {
  const std::string key = Key(address, chain_id);
  core::MutexLock lock(mu_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

void VaultKeyCache::Insert(const std::string& address, const std::string& chain_id,
                           const secret_store::Secret32& key) {
  std::string k = Key(address, chain_id);
  core::MutexLock lock(mu_);
  // A second insertion for the same pair replaces the key.
  keys_.insert_or_assign(std::move(k), key);
}

void VaultKeyCache::Clear() {
  core::MutexLock lock(mu_);
  keys_.clear();
}

size_t VaultKeyCache::Size() const {
  core::MutexLock lock(mu_);
  return keys_.size();
}

}  // namespace zelk::desktop::signer
