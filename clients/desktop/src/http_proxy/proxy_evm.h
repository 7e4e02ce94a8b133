// `proxy_evm`: one HTTP exchange with a gateway's EVM JSON-RPC on the page's behalf, for a
// request the page's own request facility could not make. So that it is no general relay, it
// reaches only the configured gateways' origins, never a loopback, private or link-local
// address (checked on every address the host name resolves to, as the connection is made),
// sends none of the page's cookies or credentials, and bounds everything it holds.
//
// Answer (keys in this order):
//   {"body_base64": <padded base64 of the whole body>,
//    "headers": [[<lower-case name>, <value>], ...],   FilterProxyResponseHeaders
//    "status": <upstream status, redirects and errors included>}
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "clients/desktop/src/http_proxy/page_gateways.h"
#include "platform/core/error.h"

namespace zelk::desktop::http_proxy {

inline constexpr size_t kMaxResponseBody = 16 * 1024 * 1024;

struct ProxyPolicy {
  // The origins ("https://host" or "scheme://host:port") the proxy may reach, besides those of
  // `page_gateways`; a URL of any other origin is refused with "proxy url is not a configured
  // gateway".
  std::vector<std::string> allowed_origins;
  // The gateways the page's pool uses, as the page last named them (proxy_evm_gateways); none
  // when empty.
  std::shared_ptr<const PageGateways> page_gateways;
  // Lets the connection reach loopback, private and link-local addresses; for tests only,
  // which serve their gateway on 127.0.0.1.
  bool allow_private_targets = false;
  // The whole exchange: connecting, sending, the answer's head and its body.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// The built-in gateways' origins and those the build's configuration adds.
std::vector<std::string> DefaultGatewayOrigins();

// Runs one call. Failures are the request checks' texts (proxy_request.h), "proxy url is not a
// configured gateway", "proxy client: <cause>", the HTTP client's error text for a failure to
// connect or read (a refused address included), and "proxy response is too large".
[[nodiscard]] core::Result<nlohmann::json> ProxyEvm(const nlohmann::json& payload,
                                                    const ProxyPolicy& policy);

}  // namespace zelk::desktop::http_proxy
