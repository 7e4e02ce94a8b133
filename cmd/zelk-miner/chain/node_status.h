// The chain id in a CometBFT node's GET /status answer: the text at result.node_info.network
// (keys in any letter case; everything else in the answer is passed over).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// The latest block's time in the same answer: result.sync_info.latest_block_time, an RFC 3339
// time ("2024-05-01T12:00:00.123456789Z", or with a "+hh:mm" / "-hh:mm" offset), in whole Unix
// seconds (the fraction dropped). Errors: "node status: HTTP %d", "decode node status: %w",
// "node status carries no block time %q".
[[nodiscard]] core::Result<int64_t> ReadNodeStatusBlockTime(int http_status,
                                                            std::string_view body);

// An RFC 3339 time in whole Unix seconds, or nullopt.
std::optional<int64_t> ParseRfc3339Seconds(std::string_view text);

}  // namespace zelk::miner
