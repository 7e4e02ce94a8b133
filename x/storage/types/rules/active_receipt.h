// ActiveReceipt: one active receipt of a miner, as the keeper lists it from its
// active-receipt index.
#pragma once

#include <cstdint>

#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

struct ActiveReceipt {
  Hash IntentId{};
  uint32_t MinerID = 0;
  uint16_t SegmentIndex = 0;
  uint8_t ShardIndex = 0;  // 0 to 5
  Hash ShardHash{};
  uint64_t CommittedHeight = 0;  // not read by the challenge rules
  uint64_t ActiveSeq = 0;
};

}  // namespace zelk::storage
