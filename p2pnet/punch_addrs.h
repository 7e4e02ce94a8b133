// The addresses a hole punch sends its peer (DCUtR's CONNECT).
#pragma once

#include <string>
#include <vector>

namespace zelk::p2pnet {

// At most this many of the IPs our peers confirmed observing are sent.
inline constexpr size_t kMaxPunchObservedHosts = 2;

// With a public IPv4 host configured, the host's addresses under it (AnnounceAddrs). Without
// one, the host's own addresses and, for each of the first kMaxPunchObservedHosts IPs its peers
// confirmed observing (identify's ObservedHosts: behind a NAT, the router's outer address), the
// host's addresses under that IP: the punch leaves from the listen port, which a NAT that keeps
// ports maps to the same port outside. Only addresses the dial guard lets through and none
// through a relay, each once, in that order.
std::vector<std::string> PunchAddrs(const std::vector<std::string>& host_addrs,
                                    const std::string& public_host,
                                    const std::vector<std::string>& observed_hosts);

}  // namespace zelk::p2pnet
