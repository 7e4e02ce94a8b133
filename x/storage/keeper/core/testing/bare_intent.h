// A stored intent record for tests that need one without its receipts: one segment of 1,000
// bytes (four data and two parity shards of leaf size 4096), the owner whose 20 bytes are all 0x0C, a duration of 1,000
// seconds and a locked fee of 100, in the given status and storage status.
#pragma once

#include <cstdint>

#include "x/storage/types/records/state_intent.h"

namespace zelk::storage::keeper::testing {

Intent BareIntent(uint8_t status, uint8_t storage_status);

}  // namespace zelk::storage::keeper::testing
