// The two HTTP clients of the probes: the proxied one (the user's proxy from the environment,
// 5 s for a whole request) and the direct one (no proxy at all, 3 s). Both give up connecting
// after 3 s and never follow redirects.
#pragma once

#include <memory>
#include <string>

#include "platform/core/error.h"
#include "platform/http/client.h"

namespace zelk::desktop::network {

inline constexpr int kProxiedProbeSeconds = 5;
inline constexpr int kDirectProbeSeconds = 3;
inline constexpr int kProbeConnectSeconds = 3;

// `ca_file`: extra PEM certificates to trust (tests that serve HTTPS); empty for the system's.
[[nodiscard]] core::Result<std::unique_ptr<http::Client>> BuildProbeClient(
    bool without_proxy, int overall_seconds, const std::string& ca_file = {});

}  // namespace zelk::desktop::network
