// Whether a miner's HTTP endpoint can be reached from outside, judged from its text alone: no
// name lookup, no network access.
#pragma once

#include <string>
#include <string_view>

namespace zelk::storage {

// The host of an endpoint, lower case, or "" when there is none. The trimmed text is read as a
// URL reference; when that fails or gives no host, as "//" followed by the text (a bare
// "host:port"). The host of an authority drops the user information, an empty or all-digit
// port and a pair of enclosing brackets; finally every "[" and "]" at either end goes.
// Letters are lowered in ASCII only, which decides nothing differently below.
std::string EndpointHost(std::string_view endpoint);

// False for no host, "localhost" or a name ending ".localhost", and for an IP literal that is
// loopback, unspecified, private, link-local unicast or link-local multicast (an IPv4-mapped
// IPv6 address judged as its IPv4 address); true for every other host name or address.
bool EndpointUsable(std::string_view endpoint);

}  // namespace zelk::storage
