// The retrieval source of a ranged download: the gateway's list of retrieval nodes, each
// node's health probed at once, the answering nodes ranked by response time, and a signed URL
// asked for on the fastest three until one is acceptable. Nothing here fails: every error
// leads to the next node or to no source, and the download then reads from the gateway.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/http/client.h"

namespace zelk::desktop::downloads {

struct RetrievalSource {
  std::string url;                       // the signed URL, in its normal form
  std::optional<int64_t> expires_at_ms;  // absent when the gateway gave no expiry
  std::string node_id;
};

inline constexpr auto kJsonGetTimeout = std::chrono::seconds(5);
inline constexpr auto kHealthProbeTimeout = std::chrono::milliseconds(750);
inline constexpr size_t kMaxNodesAsked = 3;
inline constexpr int64_t kExpiryMarginMs = 30'000;
// The longest JSON answer read from the gateway, and the most nodes of one list taken: a
// gateway's answer never makes the client hold or probe more than this.
inline constexpr size_t kMaxJsonAnswerBytes = 1 << 20;
inline constexpr size_t kMaxNodesProbed = 64;

struct RetrievalClients {
  http::Client& gateway;    // JSON requests to the gateway
  http::Client& retrieval;  // health probes (redirects not followed)
  std::function<int64_t()> now_ms;
};

// GET with "Accept: application/json" and a 5 s limit: the parsed body, or an error for a
// transport failure, a status outside 200..299 or a body that is not JSON. The request also
// ends with `until`.
core::Result<nlohmann::ordered_json> GetJson(http::Client& client, const std::string& url,
                                             std::chrono::milliseconds timeout = kJsonGetTimeout,
                                             const http::CancelToken& until = http::CancelToken());
// The milliseconds until a 2xx status and header of base + "/healthz" arrived, or nothing.
std::optional<double> ProbeNodeHealth(http::Client& client, const std::string& base);
// The source for `intent_id` through the gateway at `base`, or none.
std::optional<RetrievalSource> FetchRetrievalSources(const RetrievalClients& clients,
                                                     const std::string& base,
                                                     const std::string& intent_id);
// An RFC 3339 date and time as milliseconds since 1970.
std::optional<int64_t> ParseRfc3339Ms(std::string_view text);

}  // namespace zelk::desktop::downloads
