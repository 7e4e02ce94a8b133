// The chain id in a gateway's /status document.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::miner {

// The body is read as JSON and the first non-empty text of its top-level keys "chain_id" and
// "chainId" is the chain id. Errors: "decode /status: %w", "chain id not found in /status".
core::Result<std::string> ChainIDFromStatus(std::string_view body);

}  // namespace zelk::miner
