/*
 * Wraps fee settlement, storage finalisation, the intent's fee fields and the session slot in one
 * branch. The order matters: the settlement needs the locked fee still on the intent, and the fee
 * fields can be changed only after FinalizeStorage has stored its own version of the intent.
 * FinalizeStorage opens a branch inside this one, so its write lands here and is dropped too if a
 * later step fails.
 */
#include "x/storage/keeper/upload/finalize/finalize_with_economics.h"

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/upload/finalize/finalize_storage.h"
#include "x/storage/keeper/upload/finalize/session_slot.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

core::Result<FinalizeResult> finalizeWithEconomics(const Keeper& k, chain::Context& ctx,
                                                   const Hash& intent_id, uint8_t source,
                                                   int64_t now,
                                                   const FinalizeEconomics& economics) {
  const std::string id_hex = core::HexEncode(intent_id);
  EconomicsKeeper* econ = k.Economics();
  if (econ == nullptr) {
    return core::Fail(
        Wrapf(ErrEconomicsUnavailable(), "cannot settle the locked fee of intent %x", {id_hex}));
  }
  auto branch = k.cacheContext(ctx);
  chain::Context& b = branch->Ctx();
  ASSIGN_OR_RETURN(auto got, GetIntent(k, b, intent_id));
  if (!got.found) return core::Fail(Errorf("intent %x not found", {id_hex}));
  FinalizeSettlement settlement;
  settlement.LockedFee = got.value.LockedFee;
  settlement.PermanentReserve = economics.PermanentReserve;
  settlement.MinerPool = economics.MinerPool;
  settlement.FoundationShareBps = economics.FoundationShareBps;
  settlement.ValidatorShareBps = economics.ValidatorShareBps;
  settlement.RetrievalShareBps = economics.RetrievalShareBps;
  // Settles first, so FinalizeStorage runs on the state the settlement left; its failure also
  // discards the settlement.
  ASSIGN_OR_RETURN(SettledFee settled, econ->SettleFinalize(b, id_hex, settlement));
  ASSIGN_OR_RETURN(FinalizeResult result, FinalizeStorage(k, b, intent_id, source, now, economics));
  // Read again because `got` predates finalisation: storing that copy would put back the old
  // status and lose the expiry and tranche count.
  auto reloaded = GetIntent(k, b, intent_id);
  if (!reloaded || !reloaded->found) {
    // A stored intent that cannot be read back is found but broken; an absent one is not
    // found, with no error.
    const core::Error* cause = reloaded ? nullptr : &reloaded.error();
    std::string text = Errorf("finalized intent %x reload: found=%v err=",
                              {id_hex, cause != nullptr ? "true" : "false"})
                           .Text() +
                       VerbW(cause);
    if (cause != nullptr) return core::Fail(core::Error::WrapText(std::move(text), *cause));
    return core::Fail(core::Error::New(std::move(text)));
  }
  Intent deal = std::move(reloaded->value);
  deal.LockedFee = core::BigInt(0);
  deal.PaidFee = settled.paid_fee;
  deal.RefundedFee = settled.refunded_fee;
  RETURN_IF_ERROR(SetIntent(k, b, intent_id, deal));
  // Must run before the branch is written, because it changes the session directly in the context
  // it is given.
  RETURN_IF_ERROR(settleSessionIntent(k, b, now, intent_id, deal));
  branch->Write();
  return result;
}

}  // namespace zelk::storage::keeper
