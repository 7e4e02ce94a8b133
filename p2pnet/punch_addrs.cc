/*
 * Chooses the addresses a hole punch offers its peer. Candidates come from the configured public
 * host, or else from the host's own and observed addresses, and one filter then applies to both
 * cases.
 */
#include "p2pnet/punch_addrs.h"

#include <algorithm>

#include "p2pnet/announce_addrs.h"
#include "platform/encoding/address_blocked.h"

namespace zelk::p2pnet {

std::vector<std::string> PunchAddrs(const std::vector<std::string>& host_addrs,
                                    const std::string& public_host,
                                    const std::vector<std::string>& observed_hosts) {
  std::vector<std::string> candidates;
  if (!public_host.empty()) {
    candidates = AnnounceAddrs(host_addrs, public_host);
  } else {
    candidates = host_addrs;
    // Three observed hosts give two rounds of the loop; none leaves just the host's own addresses.
    const size_t n = std::min(observed_hosts.size(), kMaxPunchObservedHosts);
    for (size_t i = 0; i < n; ++i) {
      for (std::string& a : AnnounceAddrs(host_addrs, observed_hosts[i])) {
        candidates.push_back(std::move(a));
      }
    }
  }
  std::vector<std::string> out;
  for (std::string& a : candidates) {
    if (a.find("/p2p-circuit") != std::string::npos || encoding::MultiaddrBlocked(a)) continue;
    // The search through out keeps the first of equal addresses and the order of the candidates.
    if (std::find(out.begin(), out.end(), a) != out.end()) continue;
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace zelk::p2pnet
