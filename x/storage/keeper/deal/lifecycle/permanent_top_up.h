// Top-ups of the permanent fund that pays a permanent deal's subsidy windows, and the fund's
// balance.
#pragma once

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// In a branch: charges the permanent top-up service fee, takes `amount` from the payer and
// credits it to the permanent fund; then emits "ostrel.storage_permanent_top_up" ("intent_id",
// "amount_wei"). Errors: "storage economics adapter is unavailable", "intent lifecycle
// transition is invalid" (amount not positive; intent missing, not finalised, not permanent,
// or terminating or deleted), the intent read's, the charges'.
core::Status topUpPermanentFund(const Keeper& k, chain::Context& ctx, const Address& payer,
                                const Hash& intent_id, const Amount& amount);

// The permanent fund's remaining amount (0 when unset); "storage economics adapter is
// unavailable" without the adapter.
core::Result<core::BigInt> PermanentFundBalance(const Keeper& k, chain::Context& ctx);

}  // namespace zelk::storage::keeper
