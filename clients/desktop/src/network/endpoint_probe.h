// The timed GET of the gateway, the chain RPC and the miner's public endpoint.
#pragma once

#include <string>
#include <string_view>

#include "clients/desktop/src/network/probe_records.h"
#include "platform/http/client.h"

namespace zelk::desktop::network {

// "failed" with `target` shown as SanitizeProbeUrl shows it and the class; no latency or status.
EndpointProbe FailedProbeResult(std::string_view target, std::string_view error_class);

// One GET without body or extra headers: a 2xx answer is "ok", another status "failed" with
// "http"; the answer's body is never read. An unusable URL fails with its class, unsent.
EndpointProbe ProbeHttpEndpoint(http::Client& client, std::string_view url);

// Whether the probe of a miner endpoint goes direct: its host is "localhost" or ends in
// ".localhost" (any letter case), or is an address among 0.0.0.0, 10/8, 127/8, 172.16/12,
// 192.168/16, 169.254/16, ::, ::1, fc00::/7, fe80::/10. A URL that does not parse is not local.
bool IsLocalProbeHost(std::string_view url);

}  // namespace zelk::desktop::network
