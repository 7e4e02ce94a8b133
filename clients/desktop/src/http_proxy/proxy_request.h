// The request that the page hands to `proxy_evm` when its own request to a gateway's EVM
// JSON-RPC failed before any answer, read and checked before anything is sent.
//
// payload := JSON object, members looked up one by one (a member of another JSON type, and
//            every member of a payload that is not an object, counts as absent):
//   "url"         string  absolute URL; http or https, no credentials, a host, and a path
//                         that is "/evm" or lies below "/evm/" once normalised
//   "method"      string  GET (when absent), POST or OPTIONS, in any letter case
//   "headers"     array   [name, value] string pairs; the first 64 members are examined
//   "body_base64" string  padded standard base64, at most 2 MiB decoded
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/error.h"
#include "platform/encoding/web_url.h"
#include "platform/http/header.h"

namespace zelk::desktop::http_proxy {

inline constexpr size_t kMaxRequestBody = 2 * 1024 * 1024;
inline constexpr size_t kMaxHeaderEntries = 64;
inline constexpr size_t kMaxHeaderValue = 8192;

struct ProxyRequest {
  encoding::WebUrl url;
  std::string method;  // "GET", "POST" or "OPTIONS"
  http::Header header;
  std::string body;
};

// The checks in their order; the first failure is the answer:
//   "proxy url is invalid", "proxy url must be http(s)",
//   "proxy url must not contain credentials", "proxy url must have a host",
//   "proxy is restricted to /evm", "proxy method is not allowed", "proxy body is not base64",
//   "proxy request is too large", "invalid header name", "invalid header value".
[[nodiscard]] core::Result<ProxyRequest> ReadProxyRequest(const nlohmann::json& payload);

}  // namespace zelk::desktop::http_proxy
