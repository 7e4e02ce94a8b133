// What a block step knows of its block: height, time, chain id and proposer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/bytes.h"

namespace zelk::chain {

struct BlockInfo {
  int64_t height = 0;
  // Unix seconds (UTC).
  int64_t time_unix = 0;
  std::string chain_id;
  // The proposer's consensus address bytes.
  core::Bytes proposer_address;
};

}  // namespace zelk::chain
