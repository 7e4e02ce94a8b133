// The purge queue of closed intents: 0x8E | intent id (33 bytes) -> PurgeProgress, the next
// receipt slot the purge sweep removes. An intent enters it once, at slot 0, when it is
// closed or terminated; the sweep removes its stored rows over later blocks.
#pragma once

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// Queues the intent at slot 0 unless it is queued already; a queued entry is decoded (its
// error is returned) and left as it is.
core::Status EnqueuePurge(const Keeper& k, chain::Context& ctx, const Hash& intent_id);

}  // namespace zelk::storage::keeper
