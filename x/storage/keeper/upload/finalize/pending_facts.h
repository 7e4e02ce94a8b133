// The pending activations of an intent (0x9C | intent id | miner u32 | slot u16 ->
// PendingActivation) that its batch commits left, one per committed slot, read for its
// finalisation.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_receipt.h"

namespace zelk::storage::keeper {

struct PendingFact {
  core::Bytes key;    // the stored key
  uint16_t slot = 0;  // the key's last two bytes; the key's miner id is not used
  PendingActivation fact;
};

// Every pending activation of the intent by ascending slot. Errors: "pending fact key length
// %d" for a key of another width, the decoder's.
core::Result<std::vector<PendingFact>> pendingFacts(const Keeper& k, chain::Context& ctx,
                                                    const Hash& intent_id);

}  // namespace zelk::storage::keeper
