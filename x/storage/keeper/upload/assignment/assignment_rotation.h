// The deterministic starting point of a segment's window over the eligible miners:
//   count < 2 -> 0
//   otherwise  BE-u64(SHA-256(intent id (32) | segment index u16 BE)[0..8]) mod count
// Shard reassignment uses the same offset, so it must not change.
#pragma once

#include <cstdint>

#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

uint64_t AssignmentRotation(uint16_t segment_index, uint64_t count, const Hash& intent_id);

}  // namespace zelk::storage::keeper
