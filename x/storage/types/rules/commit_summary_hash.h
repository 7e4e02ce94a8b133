// The hash that condenses one batch commit.
//
// LastCommitHash := SHA-256 of "ostrel/storage/commit-summary" (29) | intent id (32) |
//   count u16 | per table entry in ascending miner id: miner id u32 | digest (32)
#pragma once

#include <cstdint>
#include <map>

#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

// count is written as given, whatever digests holds.
Hash LastCommitHash(const Hash& intent_id, uint16_t count,
                    const std::map<uint32_t, Hash>& digests);

}  // namespace zelk::storage
