/*
 * Sorts the distinct addresses into classes and then draws from the classes by priority until the
 * limit is reached.
 */
#include "cmd/zelk-miner/network/cap_announce_addrs.h"

#include <set>

namespace zelk::miner {

std::vector<std::string> CapAnnounceAddrs(const std::vector<std::string>& addrs, int limit) {
  if (limit < 1 || addrs.size() <= static_cast<size_t>(limit)) return addrs;
  std::set<std::string> seen;
  std::vector<std::string> circuit, quic, tcp, other;
  for (const auto& a : addrs) {
    if (!seen.insert(a).second) continue;
    // Tested first because a circuit address also contains its relay's transport, such as "/tcp/",
    // and would otherwise land in a class below.
    if (a.find("/p2p-circuit") != std::string::npos) {
      circuit.push_back(a);
    } else if (a.find("/quic-v1") != std::string::npos) {
      quic.push_back(a);
    } else if (a.find("/tcp/") != std::string::npos) {
      tcp.push_back(a);
    } else {
      other.push_back(a);
    }
  }
  std::vector<std::string> out;
  auto take = [&](const std::vector<std::string>& from, size_t begin, size_t end) {
    for (size_t i = begin; i < end && i < from.size(); ++i) {
      if (out.size() >= static_cast<size_t>(limit)) return;
      out.push_back(from[i]);
    }
  };
  take(circuit, 0, circuit.size());
  // One of each transport goes in before the rest of either: with limit 4, one circuit, three QUIC
  // and two TCP addresses give circuit, quic[0], tcp[0], quic[1].
  take(quic, 0, 1);
  take(tcp, 0, 1);
  take(quic, 1, quic.size());
  take(tcp, 1, tcp.size());
  take(other, 0, other.size());
  return out;
}

}  // namespace zelk::miner
