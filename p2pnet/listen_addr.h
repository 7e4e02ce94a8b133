// The listen addresses a host accepts, and the QUIC twin of a TCP listen address.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::p2pnet {

inline constexpr std::string_view kDefaultListenAddr = "/ip4/0.0.0.0/tcp/4001";

// Accepts exactly /ip4|ip6/<addr>/tcp/<port>, and with allow_quic also
// /ip4|ip6/<addr>/udp/<port>/quic-v1. Errors:
//   "listen address %q is not a multiaddr: %w"
//   "listen address %q is not TCP or QUIC: use /ip4|ip6/<addr>/tcp/<port> or /udp/<port>/quic-v1"
//   "listen address %q is not TCP: only /ip4/<addr>/tcp/<port> and /ip6/<addr>/tcp/<port> are supported"
[[nodiscard]] core::Status ValidateListenAddr(std::string_view addr, bool allow_quic);

// The same IP and port number over UDP with quic-v1. Errors (%q the untrimmed text):
//   "listen address %q is not a multiaddr: %w", "listen address %q has no /tcp port",
//   "listen address %q is not /ip4 or /ip6"
[[nodiscard]] core::Result<std::string> QUICListenAddr(std::string_view tcp_addr);

}  // namespace zelk::p2pnet
