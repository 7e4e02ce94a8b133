/*
 * Reads JSON documents from the gateway over HTTP. The fetchers trim the base URL, append their
 * path and pass the result to HttpGet, which turns a status outside 200 to 299 into an error. The
 * body then goes to a decoder: chain id and mining parameters report failures to the caller, while
 * the relay list treats them as no relays.
 */
#include "cmd/zelk-miner/gateway/gateway_reads.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "platform/core/json_reader.h"
#include "platform/core/outside_text.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"

namespace zelk::miner {

http::ClientOptions CutBodyOptions(std::chrono::seconds timeout, size_t max_body) {
  http::ClientOptions o;
  o.timeout = timeout;
  o.max_body_bytes = max_body;
  // A longer reply arrives truncated and still counts as a success here, so it is the decoder that
  // has to notice the missing end.
  o.cut_body_at_limit = true;
  return o;
}

http::ClientOptions HttpGetOptions() { return CutBodyOptions(std::chrono::seconds(15), 1 << 20); }

std::string TrimGatewayURL(std::string_view gateway) {
  while (!gateway.empty() && gateway.back() == '/') gateway.remove_suffix(1);
  return std::string(gateway);
}

core::Result<std::string> HttpGet(http::Client& client, const http::CancelToken& cancel,
                                  std::string_view url) {
  http::Request req;
  req.url = std::string(url);
  ASSIGN_OR_RETURN(http::Response resp, client.Do(req, cancel));
  if (resp.status < 200 || resp.status > 299) {
    return core::Fail("GET " + std::string(url) + ": HTTP " + std::to_string(resp.status) + ": " +
                      core::OutsideText(resp.body, core::kOutsideReasonBytes));
  }
  return std::move(resp.body);
}

core::Result<std::string> FetchChainID(http::Client& client, const http::CancelToken& cancel,
                                       std::string_view gateway) {
  ASSIGN_OR_RETURN(std::string body, HttpGet(client, cancel, TrimGatewayURL(gateway) + "/status"));
  return ChainIDFromStatus(body);
}

std::vector<std::string> FetchRelayAddrs(http::Client& client, const http::CancelToken& cancel,
                                         std::string_view gateway) {
  std::vector<std::string> out;
  auto body = HttpGet(client, cancel, TrimGatewayURL(gateway) + "/p2p/relay");
  if (!body) return out;
  auto doc = core::ReadJson(*body);
  if (!doc || !doc->is_object()) return out;
  auto it = doc->find("relay_addrs");
  if (it == doc->end() || it->is_null()) return out;
  if (!it->is_array()) return out;
  for (const auto& v : *it) {
    // Returns a fresh empty list instead of `out`, so ["a",1] yields nothing and not just "a".
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

core::Result<ChainMiningParams> FetchMiningParams(http::Client& client,
                                                  const http::CancelToken& cancel,
                                                  std::string_view gateway) {
  ASSIGN_OR_RETURN(std::string body, HttpGet(client, cancel, TrimGatewayURL(gateway) + "/params"));
  auto params = DecodeMiningParams(body);
  // Only decoding errors get this context, since a failed GET has already returned above.
  if (!params) return core::Fail(core::Error::Wrap("decode params", params.error()));
  return params;
}

}  // namespace zelk::miner
