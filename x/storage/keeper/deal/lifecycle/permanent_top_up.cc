/*
 * Adds a payer's money to the permanent fund on behalf of an intent, and reads the fund's balance.
 * The intent decides whether a top-up is allowed and is passed to the service fee charge; the
 * amount goes to the fund as a whole.
 */
#include "x/storage/keeper/deal/lifecycle/permanent_top_up.h"

#include "platform/chain/event_manager.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/deal/lifecycle/service_fees.h"

namespace zelk::storage::keeper {

core::Status topUpPermanentFund(const Keeper& k, chain::Context& ctx, const Address& payer,
                                const Hash& intent_id, const Amount& amount) {
  ASSIGN_OR_RETURN(EconomicsKeeper * econ, k.requireEconomics());
  // An unset amount is refused like a zero or negative one, before it is dereferenced.
  if (!amount || *amount <= 0) return core::Fail(ErrLifecycleTransition());
  ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, ctx, intent_id));
  if (!intent.found || !PermanentTopUpAllowed(intent.value)) {
    return core::Fail(ErrLifecycleTransition());
  }
  // Fee, payment and credit take effect together. If the credit fails, the branch is dropped and
  // the two charges go with it.
  auto branch = k.cacheContext(ctx);
  chain::Context& bctx = branch->Ctx();
  RETURN_IF_ERROR(
      chargeLifecycleService(k, bctx, LifecycleServiceKind::kPermanentTopUp, intent.value));
  RETURN_IF_ERROR(econ->ChargePermanentTopUp(bctx, payer, amount));
  RETURN_IF_ERROR(econ->CreditPermanentFund(bctx, amount));
  branch->Write();
  // Emitted after Write, so a failed top-up leaves no such event.
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_permanent_top_up", {}}
                              .Add("intent_id", core::HexEncode(intent_id))
                              .Add("amount_wei", core::ToDecimal(*amount)));
  return {};
}

core::Result<core::BigInt> PermanentFundBalance(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(EconomicsKeeper * econ, k.requireEconomics());
  ASSIGN_OR_RETURN(Amount balance, econ->V2PermanentFundBalance(ctx));
  return balance.value_or(core::BigInt(0));
}

}  // namespace zelk::storage::keeper
