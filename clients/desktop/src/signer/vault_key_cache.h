// Derived vault keys kept for the life of the process (or until every wallet is locked), by
// wallet address and chain id: "<address>:<chain id>". Keying by the chain id (which the
// gateway reported once, chain_id_cache.h) rather than by the gateway's URL lets two gateways
// of one chain share a key.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "clients/desktop/src/secret_store/secret32.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::signer {

// Safe from any thread; the mutex is held for one lookup or insertion only.
class VaultKeyCache {
 public:
  std::optional<secret_store::Secret32> Find(const std::string& address,
                                             const std::string& chain_id) const;
  void Insert(const std::string& address, const std::string& chain_id,
              const secret_store::Secret32& key);
  void Clear();
  size_t Size() const;

 private:
  static std::string Key(const std::string& address, const std::string& chain_id);
  mutable core::Mutex mu_;
  std::unordered_map<std::string, secret_store::Secret32> keys_ GUARDED_BY(mu_);
};

}  // namespace zelk::desktop::signer
