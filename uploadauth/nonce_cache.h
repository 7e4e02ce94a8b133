// The replay cache of upload authorizations: (signer, nonce) pairs accepted once, each held
// until its authorization expires. Held in memory only; a restarted process starts empty.
//
// Every Accept first drops every entry whose expiry has passed, wherever it sits, so expired
// pairs never hold room that a new pair needs. A cache that is still full refuses a new pair
// as full, which callers report as busy, apart from a replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/core/mutex.h"
#include "platform/eth/address.h"

namespace zelk::uploadauth {

// The capacity the miner builds its cache with.
inline constexpr size_t kMinerNonceCapacity = 100000;

class NonceCache {
 public:
  enum class Outcome {
    kAccepted,  // new pair, recorded
    kReplayed,  // the pair is held already
    kFull,      // new pair, but `capacity` unexpired pairs are held
  };

  explicit NonceCache(size_t capacity) : capacity_(capacity) {}
  NonceCache(const NonceCache&) = delete;
  NonceCache& operator=(const NonceCache&) = delete;

  // One atomic step for all callers: prune, look up, record. `expiry_unix` is the
  // authorization's expiry; an entry is dropped once `now_unix` reaches it.
  Outcome Accept(const eth::Address& signer, uint64_t nonce, int64_t expiry_unix,
                 int64_t now_unix);

  size_t Size() const;

 private:
  using Key = std::pair<eth::Address, uint64_t>;
  void PruneLocked(int64_t now_unix) REQUIRES(mu_);

  const size_t capacity_;
  mutable core::Mutex mu_;
  std::map<Key, int64_t> entries_ GUARDED_BY(mu_);  // key -> expiry
  std::set<std::pair<int64_t, Key>> by_expiry_ GUARDED_BY(mu_);  // the same, by expiry
};

}  // namespace zelk::uploadauth
