// The daemon's plain reads of the gateway: the GET helper for 2xx answers and the start-up's
// reads of the chain id, the relay list and the mining parameters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/zelk-miner/context.h"
#include "cmd/zelk-miner/mining_gates.h"
#include "platform/core/error.h"
#include "platform/http/client.h"
#include "platform/http/curl_client.h"

namespace zelk::miner {

// The client settings of HttpGet: 15 s for the whole request, the body cut at 1 MiB.
http::ClientOptions HttpGetOptions();

// A GET of `url` under `ctx`. A status of 200 to 299 gives the body; any other gives
// "GET %s: HTTP %d: %s" (URL, status, body with white space trimmed); transport and read
// errors come back as the client reports them.
core::Result<std::string> HttpGet(http::Client& client, const Context& ctx, std::string_view url);

// The gateway URL without trailing "/".
std::string TrimGatewayURL(std::string_view gateway);

// The chain id of the gateway's GET /status: the body is read as JSON and the first
// non-empty text of its top-level keys "chain_id" and "chainId" is the chain id. Errors:
// the GET's, "decode /status: %w", "chain id not found in /status".
core::Result<std::string> FetchChainID(http::Client& client, const Context& ctx,
                                       std::string_view gateway);
// The same reading of a /status body.
core::Result<std::string> ChainIDFromStatus(std::string_view body);

// relay_addrs of GET /p2p/relay; empty on any failure.
std::vector<std::string> FetchRelayAddrs(http::Client& client, const Context& ctx,
                                         std::string_view gateway);

// GET /params decoded; "decode params: %w" when the body does not decode, the GET's error as
// it is.
core::Result<ChainMiningParams> FetchMiningParams(http::Client& client, const Context& ctx,
                                                  std::string_view gateway);

}  // namespace zelk::miner
