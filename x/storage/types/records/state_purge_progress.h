// Where the purge of an intent continues: the next receipt slot (segment x 6 + shard).
//
// value := schema u16 (2) | NextSlot u16 (0 .. 900)                           (4 bytes)
#pragma once

#include <cstdint>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/shard_geometry.h"

namespace zelk::storage {

inline constexpr uint16_t kPurgeProgressMaxSlot = core::kMaxReceiptSlots;

// The base error "invalid purge progress"; a slot above 900 is this error itself.
const core::Error& ErrInvalidPurgeProgress();

struct PurgeProgress {
  uint16_t NextSlot = 0;
  bool operator==(const PurgeProgress&) const = default;
};

[[nodiscard]] core::Result<core::Bytes> EncodePurgeProgress(const PurgeProgress& p);
[[nodiscard]] core::Result<PurgeProgress> DecodePurgeProgress(core::ByteView value);

}  // namespace zelk::storage
