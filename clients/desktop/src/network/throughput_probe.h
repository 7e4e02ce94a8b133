// The throughput test: the first MiB of one of the client's installers, named by its update
// manifest ({"mac_arm64": url, "mac_x64": url, "win": url}), fetched with a range and timed.
// The download must be https and of the manifest's own origin, so the manifest cannot send the
// probe anywhere else.
#pragma once

#include <string_view>

#include "clients/desktop/src/network/probe_records.h"
#include "platform/http/client.h"

namespace zelk::desktop::network {

inline constexpr size_t kProbeBodyLimit = 1024 * 1024;
inline constexpr size_t kThroughputBytes = 1024 * 1024;

// `client` is the proxied probe client, or null when it could not be built ("failed", "tls").
ThroughputProbe RunThroughputTest(http::Client* client, std::string_view manifest_url);

}  // namespace zelk::desktop::network
