// The connection manager's rule: when more than `high` connections are open, close the
// oldest ones down to `low`, but never one younger than the grace period, one with open
// streams, nor one to a protected peer (ProtectedPeers). Pure: the host asks it which
// connections to close.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/libp2p/deadline.h"

namespace zelk::libp2p {

struct ConnManagerLimits {
  size_t low = 64;
  size_t high = 128;
  std::chrono::seconds grace = std::chrono::seconds(60);
};

struct ConnState {
  uint64_t id;
  Clock::time_point opened;
  size_t open_streams;
  bool protected_peer = false;
};

// The ids of the connections to close now, oldest first.
std::vector<uint64_t> ConnectionsToTrim(const ConnManagerLimits& limits,
                                        std::vector<ConnState> conns, Clock::time_point now);

}  // namespace zelk::libp2p
