// The flat service fees of terminating, settling and topping up the permanent fund of an
// intent, and the previews through which a spend check learns what such a message will take.
//
// A session-backed intent pays at the rates frozen in its session's fee snapshot, whatever the
// parameters say later; other intents pay the current parameters' ServiceFees. The session's
// remaining fee pays while the session is active, cancelled or expired; once it is closed (its
// fee remaining refunded), the owner's account pays.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

enum class LifecycleServiceKind : uint8_t {
  kTerminate = 1,
  kSettle = 2,
  kPermanentTopUp = 3,
};

// The fee of `kind` for the intent (0 when unset). Errors: "storage economics adapter is
// unavailable", the session read's, "upload session record is invalid: session cannot pay
// lifecycle service fee" (session missing or of another owner), the parameters', "intent
// lifecycle transition is invalid" for another kind.
core::Result<core::BigInt> lifecycleServiceFee(const Keeper& k, chain::Context& ctx,
                                               LifecycleServiceKind kind, const Intent& intent);

// Charges the fee of `kind` to the session or the owner and gives it; a fee of 0 charges
// nothing. The session is written before the adapter's charge: callers run this in a branch.
// Errors: lifecycleServiceFee's, "upload session record is invalid" (the fee exceeds the
// session's FeeRemaining), the adapter's.
core::Result<core::BigInt> chargeLifecycleService(const Keeper& k, chain::Context& ctx,
                                                  LifecycleServiceKind kind, const Intent& intent);

// What MsgTerminateDeal will charge: 0 for a terminated intent, the terminate fee for an
// unfinalised or finalised one, else "intent lifecycle transition is invalid".
core::Result<core::BigInt> TerminateCharge(const Keeper& k, chain::Context& ctx,
                                           const Hash& intent_id);
// What MsgSettleDeal will charge: 0 for a finalised or settled intent, the settle fee for an
// unfinalised one, else "intent lifecycle transition is invalid".
core::Result<core::BigInt> SettleCharge(const Keeper& k, chain::Context& ctx,
                                        const Hash& intent_id);
// What MsgTopUpPermanentFund will take: the amount plus the top-up fee, for a positive amount
// and a finalised permanent deal whose storage is neither terminating nor deleted.
core::Result<core::BigInt> PermanentTopUpCharge(const Keeper& k, chain::Context& ctx,
                                                const Hash& intent_id, const Amount& amount);

// Whether the intent is a finalised permanent deal that can take a top-up.
bool PermanentTopUpAllowed(const Intent& intent);

}  // namespace zelk::storage::keeper
