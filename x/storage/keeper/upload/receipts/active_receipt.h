// One active receipt as the readers of a miner's forward index give it (active_listing.h,
// active_sampling.h).
#pragma once

#include <cstdint>

#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

struct ActiveReceipt {
  Hash IntentId{};
  uint32_t MinerID = 0;       // the miner asked for
  uint16_t SegmentIndex = 0;  // slot / 6
  uint8_t ShardIndex = 0;     // slot % 6
  Hash ShardHash{};           // from the receipt
  uint64_t CommittedHeight = 0;
  uint64_t ActiveSeq = 0;  // the forward row's sequence number

  bool operator==(const ActiveReceipt&) const = default;
};

}  // namespace zelk::storage::keeper
