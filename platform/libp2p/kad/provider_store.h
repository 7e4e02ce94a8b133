// The provider records this node holds: for each key (the multihash of a content id), the peers
// that said they provide it, with the addresses they gave, each record valid for 48 hours after
// it was last added. The clock is injected so expiry can be tested. Safe for concurrent use.
//
// Other peers fill it, so it is bounded: one peer holds at most `per_peer` records (over all
// keys) and the store at most `total`; a new record beyond either is refused until records
// expire, while renewals always pass.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/mutex.h"
#include "platform/libp2p/kad/message.h"

namespace zelk::libp2p::kad {

inline constexpr std::chrono::hours kProviderValidity{48};

struct ProviderLimits {
  size_t per_peer = 256;
  size_t total = 65536;
};

class ProviderStore {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit ProviderStore(Now now = Clock::now, Clock::duration validity = kProviderValidity,
                         ProviderLimits limits = {});

  // Adds or renews the record of `provider.id` under key: its expiry starts again, and
  // addresses given replace those held (none given keeps them). False when a new record is
  // refused by the limits.
  bool Add(const core::Bytes& key, const PeerRecord& provider);
  // The records of key that have not expired, oldest first.
  std::vector<PeerRecord> Get(const core::Bytes& key) const;
  // Drops every expired record; returns how many.
  size_t Expire();
  // Records held, expired ones included until Expire or Get sees them.
  size_t Size() const;

 private:
  struct Held {
    PeerRecord record;
    Clock::time_point expires;
  };
  // Drops the expired records of one key's list. Requires mu_.
  void DropExpired(std::vector<Held>& held, Clock::time_point now) const REQUIRES(mu_);
  size_t ExpireLocked(Clock::time_point now) const REQUIRES(mu_);

  Now now_;
  Clock::duration validity_;
  ProviderLimits limits_;
  mutable core::Mutex mu_;
  mutable std::map<core::Bytes, std::vector<Held>> records_ GUARDED_BY(mu_);
  mutable std::map<PeerId, size_t> per_peer_ GUARDED_BY(mu_);
  mutable size_t total_ GUARDED_BY(mu_) = 0;
  Clock::time_point last_sweep_ GUARDED_BY(mu_){};
};

}  // namespace zelk::libp2p::kad
