// Our own IPv4 address as the peers we reach directly observe it: the IP of identify's observed
// address, for a host behind a NAT that knows no public address of its own (the NAT's outer
// address is what its peers see). An IP counts once peers at kConfirmingObservers distinct IPs
// reported it within kObservationLifetime, so that a few peers cannot make us send an address
// of their choosing; observations over a relayed connection (the relay's view, not ours) and
// of anything but an /ip4/ address are not taken. Bounded whatever peers send: at most
// kMaxObservedHosts IPs, each with its kMaxObserversPerHost latest observers.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/mutex.h"

namespace zelk::libp2p::identify {

inline constexpr size_t kConfirmingObservers = 4;
inline constexpr std::chrono::minutes kObservationLifetime{30};
inline constexpr size_t kMaxObservedHosts = 8;
inline constexpr size_t kMaxObserversPerHost = 16;

class ObservedHosts {
 public:
  using Clock = std::chrono::steady_clock;

  // A peer reached at `remote_addr` (the connection's remote multiaddress) observed us at
  // `observed_addr` (multiaddress text, as its identify record gave it).
  void Record(std::string_view remote_addr, std::string_view observed_addr, Clock::time_point now)
      EXCLUDES(mu_);
  // The confirmed IPs, the most observed first (the later seen first among equals).
  std::vector<std::string> Confirmed(Clock::time_point now) const EXCLUDES(mu_);
  // How many observations are kept, over all IPs.
  size_t Held() const EXCLUDES(mu_);

 private:
  struct Host {
    std::map<std::string, Clock::time_point> observers;  // observer IP -> last observation
    Clock::time_point last;
  };
  void DropExpired(Clock::time_point now) REQUIRES(mu_);

  mutable core::Mutex mu_;
  std::map<std::string, Host> hosts_ GUARDED_BY(mu_);
};

}  // namespace zelk::libp2p::identify
