// The dial guard's address rule: loopback, unspecified, private, link-local, multicast and
// the reserved networks below are never dialled for outside input (shard fetch URLs, peer
// addresses learnt from other peers).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/encoding/ip_address.h"

namespace zelk::encoding {

// The blocked networks, in this order: "0.0.0.0/8", "100.64.0.0/10", "169.254.0.0/16",
// "192.0.0.0/24", "192.0.2.0/24", "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24",
// "240.0.0.0/4", "255.255.255.255/32", "fc00::/7", "fe80::/10", "::/128", "::1/128",
// "2001:db8::/32".
inline constexpr std::string_view kBlockedCidrs[] = {
    "0.0.0.0/8",     "100.64.0.0/10",   "169.254.0.0/16", "192.0.0.0/24", "192.0.2.0/24",
    "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24", "240.0.0.0/4",  "255.255.255.255/32",
    "fc00::/7",      "fe80::/10",       "::/128",         "::1/128",      "2001:db8::/32",
};

struct Cidr {
  IpAddress base;
  int bits;  // prefix length within the family's width
  bool is4;  // an IPv4 network (matches IPv4 and IPv4-mapped addresses only)
  bool Contains(const IpAddress& ip) const;
};

// Parses "a.b.c.d/n" or "x::y/n". Errors: "invalid CIDR address: %s".
[[nodiscard]] core::Result<Cidr> ParseCidr(std::string_view text);
// The list parsed once; an entry that does not parse stops the program with
// "p2pnet: bad blocked CIDR <entry>: <error>".
const std::vector<Cidr>& BlockedNetworks();

// True when the address must not be dialled; an absent address is blocked. An IPv4-mapped
// IPv6 address is judged as its IPv4 address.
bool AddressBlocked(const std::optional<IpAddress>& ip);

// The networks an operator lets the guard dial although they are blocked (a test network of
// addresses of its own, a private cluster). An entry must lie wholly inside one blocked class
// (private, link-local) or one network of the list, and hold no unspecified ("0.0.0.0/8",
// "::/128"), loopback ("::1/128") or broadcast address: so none opens the guard to public
// addresses, to the machine itself or to everything. Errors: "it is not inside one blocked
// network", "it holds unspecified, loopback or broadcast addresses".
[[nodiscard]] core::Status CheckDialAllowed(const Cidr& net);
// A comma-separated list of such networks, blanks around entries ignored; an empty list is
// none. Errors: "dial allowance %s: " and ParseCidr's or CheckDialAllowed's error.
[[nodiscard]] core::Result<std::vector<Cidr>> ParseDialAllowance(std::string_view list);
// AddressBlocked, except that an address inside one of `allowed` may be dialled unless it is
// a loopback, unspecified or multicast address.
bool AddressBlockedExcept(const std::optional<IpAddress>& ip, std::span<const Cidr> allowed);

// True when a multiaddress from outside must not be dialled: it does not parse, or its first
// component is /ip4 or /ip6 with a blocked address, or /dns, /dns4 or /dns6 with an empty name,
// "localhost" or a name ending in ".localhost", or any other protocol than those and /p2p (a
// circuit through a relay named by its id passes).
bool MultiaddrBlocked(std::string_view addr);

}  // namespace zelk::encoding
