/*
 * Carries out an owner's finalise request as a chain of checks that ends at the first failure. The
 * economics are worked out only once the intent has passed them all, and are then handed to the
 * finalisation, whose success is announced by an event.
 */
#include "x/storage/keeper/upload/finalize/finalize_deal.h"

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/upload/finalize/finalize_economics_for_intent.h"
#include "x/storage/keeper/upload/finalize/finalize_with_economics.h"
#include "x/storage/keeper/upload/intents/hash32.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

core::Result<MsgFinalizeDealResponse> FinalizeStorageIntent(const Keeper& k, chain::Context& ctx,
                                                            const MsgFinalizeDeal& msg) {
  RETURN_IF_ERROR(k.requireEconomics());
  auto signer = encoding::AccountAddressFromBech32(msg.Signer);
  if (!signer) return core::Fail(core::Error::Wrap("invalid signer", signer.error()));
  ASSIGN_OR_RETURN(Hash id, Hash32(msg.IntentId, "intent_id"));
  ASSIGN_OR_RETURN(auto got, GetIntent(k, ctx, id));
  if (!got.found) return core::Fail(Errorf("intent %x not found", {core::HexEncode(id)}));
  const Intent& intent = got.value;
  // Both ranges are given with their ends, so addresses of different lengths count as a mismatch.
  if (!std::equal(signer->begin(), signer->end(), intent.Owner.begin(), intent.Owner.end())) {
    return core::Fail("intent owner mismatch");
  }
  MsgFinalizeDealResponse resp;
  resp.Ok = true;
  // Placed after the owner check and before the deadline check: the owner may repeat the request
  // even once the deadline has passed, and no second event is emitted.
  if (intent.Status == kIntentStatusFinalized) return resp;
  if (intent.Status != kIntentStatusUploaded) {
    return core::Fail(Errorf("intent status %d is not ready", {Dec(intent.Status)}));
  }
  const int64_t now = ctx.BlockTime();
  // A deadline of 0 or less means none. The deadline second itself is already too late: with 1000,
  // a block time of 999 passes and 1000 fails.
  if (intent.DeadlineUnix > 0 && now >= intent.DeadlineUnix) {
    return core::Fail("intent upload deadline expired");
  }
  ASSIGN_OR_RETURN(FinalizeEconomics economics, DealFinalizeEconomics(k, ctx, intent));
  RETURN_IF_ERROR(finalizeWithEconomics(k, ctx, id, kFinalizeSourceOwner, now, economics));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_finalize_deal", {}}
                              .Add("intent_id", core::HexEncode(id))
                              .Add("owner", msg.Signer));
  return resp;
}

}  // namespace zelk::storage::keeper
