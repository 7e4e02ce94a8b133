// The chain id each chain URL reported, kept for the life of the process so that a vault key
// asks a gateway's /status once, not on every request. Keyed by the normalised chain URL
// (NormaliseChainUrl); only ids that passed the known-network check are kept, so a failed or
// refused answer is asked again next time. The page names the URLs, so the cache holds at most
// kMaxChainIds of them: a new one past that drops the one kept longest.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include "platform/core/mutex.h"

namespace zelk::desktop::signer {

inline constexpr size_t kMaxChainIds = 64;

// Safe from any thread; the mutex is held for one lookup or insertion only, never across the
// request that fills an entry.
class ChainIdCache {
 public:
  std::optional<std::string> Find(const std::string& chain_url) const;
  void Insert(const std::string& chain_url, const std::string& chain_id);
  size_t Size() const;

 private:
  mutable core::Mutex mu_;
  std::map<std::string, std::string> ids_ GUARDED_BY(mu_);
  std::deque<std::string> order_ GUARDED_BY(mu_);  // ids_'s keys, oldest first
};

}  // namespace zelk::desktop::signer
