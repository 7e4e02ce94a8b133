/*
 * Records each accepted pair in a map for lookup and in a set ordered by expiry for pruning; both
 * change together under one lock.
 */
#include "uploadauth/nonce_cache.h"

namespace zelk::uploadauth {

NonceCache::Outcome NonceCache::Accept(const eth::Address& signer, uint64_t nonce,
                                       int64_t expiry_unix, int64_t now_unix) {
  core::MutexLock lock(mu_);
  PruneLocked(now_unix);
  const Key key{signer, nonce};
  // Looked up before the room check, so a held pair in a full cache is still a replay.
  if (entries_.contains(key)) return Outcome::kReplayed;
  if (entries_.size() >= capacity_) return Outcome::kFull;
  entries_.emplace(key, expiry_unix);
  by_expiry_.emplace(expiry_unix, key);
  return Outcome::kAccepted;
}

size_t NonceCache::Size() const {
  core::MutexLock lock(mu_);
  return entries_.size();
}

void NonceCache::PruneLocked(int64_t now_unix) {
  while (!by_expiry_.empty() && by_expiry_.begin()->first <= now_unix) {
    // The map goes first, since the key it is erased by lives in the set's node.
    entries_.erase(by_expiry_.begin()->second);
    by_expiry_.erase(by_expiry_.begin());
  }
}

}  // namespace zelk::uploadauth
