/*
 * Chooses which connections to close by sorting them by age and walking from the oldest until
 * `low` would remain.
 */
#include "platform/libp2p/host/conn_manager.h"

#include <algorithm>

namespace zelk::libp2p {

std::vector<uint64_t> ConnectionsToTrim(const ConnManagerLimits& limits,
                                        std::vector<ConnState> conns, Clock::time_point now) {
  std::vector<uint64_t> out;
  if (conns.size() <= limits.high) return out;
  std::sort(conns.begin(), conns.end(),
            [](const ConnState& a, const ConnState& b) { return a.opened < b.opened; });
  size_t open = conns.size();
  for (const ConnState& c : conns) {
    if (open <= limits.low) break;
    // Spared connections still count as open, so more than `low` may remain when too few can be
    // closed.
    if (now - c.opened < limits.grace || c.open_streams > 0 || c.protected_peer) continue;
    out.push_back(c.id);
    --open;
  }
  return out;
}

}  // namespace zelk::libp2p
