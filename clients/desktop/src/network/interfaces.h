// The machine's network interfaces with their addresses, and what kind each one is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/desktop/src/network/probe_records.h"
#include "platform/encoding/ip_address.h"

namespace zelk::desktop::network {

// One unicast address of one interface, as the operating system lists them.
struct InterfaceAddress {
  std::string name;
  encoding::IpAddress address;
  bool v4 = false;
};

// "loopback" (lo, lo<digits>, loopback, "loopback ..."), "vpn" (utun, tun, tap, wg, tailscale,
// zerotier, ppp), "physical" (en, eth, wlan, wl, wifi, wi-fi, wireless, em, eno, ens, enp,
// ethernet, ap, pdp_ip) or "other", by the trimmed, ASCII-lower-cased name's beginning.
std::string InterfaceKind(std::string_view name);

// One record per name: both address lists sorted byte-wise without duplicates, the records
// sorted by name byte-wise, none marked default.
std::vector<NetworkInterfaceInfo> GroupInterfaces(const std::vector<InterfaceAddress>& pairs);

// The system's interfaces with their IPv4 and IPv6 addresses (getifaddrs); nothing when the
// system cannot list them.
std::optional<std::vector<InterfaceAddress>> ListInterfaceAddresses();

// Marks the first interface (in order, IPv4 texts before IPv6 texts) holding `local` as the
// default and returns its name.
std::optional<std::string> MarkDefaultInterface(std::vector<NetworkInterfaceInfo>& interfaces,
                                                const std::optional<encoding::IpAddress>& local);

// Whether some interface lists a global IPv6 address (not ::, ::1, ff00::/8, fc00::/7,
// fe80::/10).
bool HasGlobalIpv6(const std::vector<NetworkInterfaceInfo>& interfaces);

}  // namespace zelk::desktop::network
