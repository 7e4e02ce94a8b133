// The owner's request to turn an uploaded intent into a deal (MsgFinalizeDeal): the signer and
// the upload deadline checked, the economics taken from the intent's upload session (its frozen
// fee snapshot) or from the module parameters, then finalisation with the settlement of the
// locked fee (finalize_with_economics.h) and the event "ostrel.storage_finalize_deal"
// ("intent_id", "owner"). Finalising a finalised intent again answers Ok and changes nothing.
#pragma once

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

// The body of the FinalizeDeal Msg method (the write-surface check is the adapter's). Errors,
// in the order of the checks: "storage economics adapter is unavailable", "invalid signer: %w",
// "intent_id must be 32 bytes", "intent %x not found", "intent owner mismatch", "intent status
// %d is not ready", "intent upload deadline expired", "finalize economics are invalid: frozen
// session policy is unavailable"; the session read's, FinalizePolicy's,
// FinalizeEconomicsForIntent's and finalizeWithEconomics's unchanged.
core::Result<MsgFinalizeDealResponse> FinalizeStorageIntent(const Keeper& k, chain::Context& ctx,
                                                            const MsgFinalizeDeal& msg);

}  // namespace zelk::storage::keeper
