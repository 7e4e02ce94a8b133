// Giving back a session-backed intent's place in its upload session once the intent is
// finalised or closed before finalisation, and closing the session, with its refunds, when its
// last intent is settled.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_intent.h"

namespace zelk::storage::keeper {

// Nothing for an intent without a session. Otherwise one open slot of the session is given
// back; a session left without open intents that expects no more (all planned intents made,
// or cancelled or expired) is closed at `now` with its refunds and announced by
// "ostrel.storage_upload_session_closed" ("session_id", "intent_id", "refunded_fee",
// "refunded_gas"). Writes straight into `ctx`: callers run it inside a branch of their own.
// Errors: "storage economics adapter is unavailable", "upload session not found: %x", around
// "upload session record is invalid": "session owner does not match intent", "finalized intent
// has no open session slot"; the session store's and the closing's unchanged.
core::Status settleSessionIntent(const Keeper& k, chain::Context& ctx, int64_t now,
                                 const Hash& intent_id, const Intent& intent);

}  // namespace zelk::storage::keeper
