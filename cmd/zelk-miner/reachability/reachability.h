// How others can reach the miner: whether an announced multiaddress can be dialed from
// outside, and the verdict /status reports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelk::miner {

// Not dialable: text that is no multiaddress; an ip4/ip6 value (the first of those present)
// that is loopback, unspecified, private, link-local unicast or link-local multicast; a
// dns/dns4/dns6 name (the first present, trimmed and lowered) that is empty, "localhost" or
// ends in ".localhost"; an address with none of those components.
bool DialablePeerAddr(std::string_view multiaddr);

inline constexpr std::string_view kCircuitMarker = "/p2p-circuit/";

// "direct" when a non-relayed address is dialable, else "relay" when any address is relayed,
// else "endpoint" when the endpoint is usable, else "none".
std::string ReachabilityOf(const std::vector<std::string>& addrs, std::string_view endpoint);

}  // namespace zelk::miner
