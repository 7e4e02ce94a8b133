// The DHT provider key of a miner: a CIDv1 of codec raw (0x55) whose multihash is the full
// SHA2-256 of "ostrel/miner/" followed by the miner's address, surrounding white space removed
// and lower-cased (so hex addresses of any case give one key).
#pragma once

#include <string_view>

#include "platform/encoding/cid.h"

namespace zelk::p2pnet {

inline constexpr std::string_view kMinerKeyPrefix = "ostrel/miner/";

encoding::Cid MinerKey(std::string_view miner_address);

}  // namespace zelk::p2pnet
