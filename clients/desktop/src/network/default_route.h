// The local address that the system would use for traffic to the internet, found without
// sending anything: a UDP socket "connected" to a public address only selects a route.
#pragma once

#include <optional>

#include "platform/encoding/ip_address.h"

namespace zelk::desktop::network {

// Tries IPv4 first (towards 1.1.1.1 port 80), then IPv6 (towards 2606:4700:4700::1111);
// nothing when neither yields a specified local address.
std::optional<encoding::IpAddress> DefaultRouteLocalAddress();

}  // namespace zelk::desktop::network
