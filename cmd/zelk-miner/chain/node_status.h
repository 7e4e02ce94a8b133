// The chain id in a CometBFT node's GET /status answer: the text at result.node_info.network
// (keys in any letter case; everything else in the answer is passed over).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::miner {

// The most of a status body that is read.
inline constexpr size_t kMaxNodeStatusBytes = size_t{1} << 20;

// Errors, in this order: "node status: HTTP %d" (status other than 200),
// "decode node status: %w", "node status carries no network id" (empty or absent network).
[[nodiscard]] core::Result<std::string> ReadNodeStatusNetwork(int http_status,
                                                              std::string_view body);

}  // namespace zelk::miner
