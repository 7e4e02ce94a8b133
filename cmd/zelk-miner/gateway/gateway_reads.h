// The daemon's plain reads of the gateway: the GET helper for 2xx answers and the start-up's
// reads of the chain id, the relay list and the mining parameters.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/zelk-miner/gateway/mining_params.h"
#include "cmd/zelk-miner/gateway/status_chain_id.h"
#include "platform/core/error.h"
#include "platform/http/cancel_token.h"
#include "platform/http/client.h"
#include "platform/http/curl_client.h"

namespace zelk::miner {

// Client settings with a whole-request time-out and replies cut (not refused) at `max_body`.
http::ClientOptions CutBodyOptions(std::chrono::seconds timeout, size_t max_body);
// The client settings of HttpGet: 15 s for the whole request, the body cut at 1 MiB.
http::ClientOptions HttpGetOptions();

// A GET of `url` until `cancel` ends. A status of 200 to 299 gives the body; any other gives
// "GET %s: HTTP %d: %s" (URL, status, the body as core::OutsideText shows it: on one line and
// cut to kOutsideReasonBytes); transport and read errors come back as the client reports them.
core::Result<std::string> HttpGet(http::Client& client, const http::CancelToken& cancel,
                                  std::string_view url);

// The gateway URL without trailing "/".
std::string TrimGatewayURL(std::string_view gateway);

// ChainIDFromStatus of the gateway's GET /status; the GET's errors as they are.
core::Result<std::string> FetchChainID(http::Client& client, const http::CancelToken& cancel,
                                       std::string_view gateway);

// relay_addrs of GET /p2p/relay; empty on any failure.
std::vector<std::string> FetchRelayAddrs(http::Client& client, const http::CancelToken& cancel,
                                         std::string_view gateway);

// GET /params decoded; "decode params: %w" when the body does not decode, the GET's error as
// it is.
core::Result<ChainMiningParams> FetchMiningParams(http::Client& client,
                                                  const http::CancelToken& cancel,
                                                  std::string_view gateway);

}  // namespace zelk::miner
