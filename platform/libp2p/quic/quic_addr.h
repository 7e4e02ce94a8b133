// QUIC multiaddresses: /ip4|ip6/<addr>/udp/<port>/quic-v1.
#pragma once

#include <boost/asio/ip/udp.hpp>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::libp2p::quic {

// True for the three-component QUIC shape (the address itself is not checked further).
bool IsQuicAddr(std::string_view addr);

// The UDP endpoint of a QUIC multiaddress. Errors: the multiaddr parser's, and
// "%s is not a QUIC address" for any other shape (names are not resolved here).
[[nodiscard]] core::Result<boost::asio::ip::udp::endpoint> UdpEndpoint(std::string_view addr);

// "/ip4/<ip>/udp/<port>/quic-v1" (or /ip6/) of an endpoint; a v4-mapped IPv6 address is
// written as IPv4.
std::string QuicMultiaddr(const boost::asio::ip::udp::endpoint& ep);

}  // namespace zelk::libp2p::quic
