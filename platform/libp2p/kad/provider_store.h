// The provider records this node holds: for each key (the multihash of a content id), the peers
// that said they provide it, with the addresses they gave, each record valid for 48 hours after
// it was last added. The clock is injected so expiry can be tested. Safe for concurrent use.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/libp2p/kad/message.h"

namespace zelk::libp2p::kad {

inline constexpr std::chrono::hours kProviderValidity{48};

class ProviderStore {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit ProviderStore(Now now = Clock::now,
                         Clock::duration validity = kProviderValidity);

  // Adds or renews the record of `provider.id` under key: its expiry starts again, and
  // addresses given replace those held (none given keeps them).
  void Add(const core::Bytes& key, const PeerRecord& provider);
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
  Now now_;
  Clock::duration validity_;
  mutable std::mutex mu_;
  mutable std::map<core::Bytes, std::vector<Held>> records_;  // GUARDED_BY(mu_)
};

}  // namespace zelk::libp2p::kad
