// Name resolution of the hosts the client depends on, each bounded by 2 s. A lookup that
// outlives its bound is abandoned: it finishes on its own thread and its result is dropped.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clients/desktop/src/network/probe_records.h"

namespace zelk::desktop::network {

inline constexpr std::chrono::milliseconds kDnsBound{2000};

// Resolves a host name to its addresses as text (the order does not matter); nullopt when the
// resolver fails. It may block; it must not touch anything but its argument.
using Resolver = std::function<std::optional<std::vector<std::string>>(const std::string& host)>;

// The operating system's resolver (getaddrinfo with port 0), addresses in dotted decimal or
// RFC 5952 text.
std::optional<std::vector<std::string>> SystemResolve(const std::string& host);

// "ok" with the distinct addresses sorted byte-wise; "failed" with "dns" when the resolver
// fails or gives nothing, "timeout" when it has not answered within `bound`. The latency is
// always set.
DnsProbe ResolveProbeHost(const std::string& host, const Resolver& resolver = SystemResolve,
                          std::chrono::milliseconds bound = kDnsBound);

// All hosts at once; the results in the order of `hosts`.
std::vector<DnsProbe> ResolveProbeHosts(const std::vector<std::string>& hosts,
                                        const Resolver& resolver = SystemResolve,
                                        std::chrono::milliseconds bound = kDnsBound);

}  // namespace zelk::desktop::network
