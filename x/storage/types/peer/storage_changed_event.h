// The chain event of one automatic change of storage state.
//
// Event "ostrel.storage_changed", always these twelve attributes in this order, none indexed:
//   operation      Operation as it is
//   subject_id     SubjectId, lower-case hex (two digits per byte, no prefix; "" when empty)
//   intent_id      IntentId, hex
//   detail         Detail (the encoded StorageChangedDetail), hex
//   amount         Amount, signed decimal ("-" for a negative value, "0" for zero or none)
//   via_facade     "true" or "false"
//   domain, actor, counterparty   as they are
//   miner_id       MinerId, hex
//   receipt_count, result_count   unsigned decimal
#pragma once

#include <string_view>

#include "platform/chain/event.h"
#include "proto/zelk/storage/events.zpb.h"

namespace zelk::storage {

inline constexpr std::string_view kStorageChangedEventType = "ostrel.storage_changed";

chain::Event NewStorageChangedEvent(const StorageChanged& changed);

}  // namespace zelk::storage
