// The economics a deal is finalised with, whoever finalises it (its owner's message or the
// block's auto-finalisation): the beneficiary shares and windows of the intent's upload
// session (its frozen fee snapshot) for a session-backed intent, the economics policy's
// otherwise, applied to the intent's locked fee (finalize_economics_for_intent.h).
#pragma once

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/finalize/finalize_economics.h"
#include "x/storage/keeper/core/ports/economics_keeper.h"
#include "x/storage/types/records/state_intent.h"

namespace zelk::storage::keeper {

// The shares and windows alone. Errors: "storage economics adapter is unavailable"; for a
// session-backed intent whose session is gone or has another owner, "finalize economics are
// invalid: frozen session policy is unavailable"; the session read's and FinalizePolicy's.
core::Result<FinalizePolicyTerms> DealFinalizeTerms(const Keeper& k, chain::Context& ctx,
                                                    const Intent& intent);
// The terms applied to the intent; FinalizeEconomicsForIntent's errors besides.
core::Result<FinalizeEconomics> DealFinalizeEconomics(const Keeper& k, chain::Context& ctx,
                                                      const Intent& intent);

}  // namespace zelk::storage::keeper
