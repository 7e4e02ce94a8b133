// The 32-byte identifiers of intents and upload sessions.
//
// IntentID := SHA-256 of
//   "ostrel/storage/intent-id" (24) | chain id length u16 | chain id | owner (20) |
//   file root (32) | block height u64 | intent counter u64
// UploadSessionID := SHA-256 of
//   "ostrel/storage/session-id" 0x00 (26) | counter u64 | chain id (any length) | owner (20)
// All integers are unsigned big-endian.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

// Fails with "chain id must be 1..64 bytes" for an empty chain id or one above 64 bytes.
[[nodiscard]] core::Result<Hash> IntentID(std::string_view chain_id, uint64_t block_height,
                                          uint64_t intent_counter, const Address& owner,
                                          const Hash& file_root);

// Never fails; the chain id may be empty.
Hash UploadSessionID(std::string_view chain_id, uint64_t counter, const Address& owner);

}  // namespace zelk::storage
