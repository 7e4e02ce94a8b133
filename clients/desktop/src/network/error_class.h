// The short error classes that every failed probe of the network diagnostics carries, and the
// reduction of an HTTP client failure to one of them.
#pragma once

#include <string_view>

#include "platform/core/error.h"

namespace zelk::desktop::network {

inline constexpr std::string_view kInvalidUrl = "invalid_url";
inline constexpr std::string_view kUnsupported = "unsupported";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kDns = "dns";
inline constexpr std::string_view kTls = "tls";
inline constexpr std::string_view kParse = "parse";
inline constexpr std::string_view kHttp = "http";
inline constexpr std::string_view kConnection = "connection";

// The class of a failure of the HTTP client (platform/http), in this order:
//   1. the client's own time-out, or libcurl's time-out code anywhere in the causes: "timeout";
//   2. libcurl's result code among the causes: name resolution codes give "dns", TLS codes
//      "tls";
//   3. the causes' texts, lower-cased, from the direct cause on: "certificate", "tls" or "ssl"
//      give "tls"; "dns", "name resolution", "failed to lookup address" or "name or service not
//      known" give "dns";
//   4. otherwise by where it failed: `while_reading_body` (the answer's head had arrived), an
//      oversized or undecodable body: "parse"; too many redirects: "http"; anything else
//      (building, sending, connecting): "connection".
// Libcurl's codes come first so that a host name such as "tls.example" in a text cannot decide.
std::string_view ClassifyRequestError(const core::Error& failure, bool while_reading_body = false);

}  // namespace zelk::desktop::network
