/*
 * Decides whether a miner's proof fee is advanced, then moves the money in a fixed order: pool
 * ledger, payment, count, event. The checks run before anything is written, and an ineligible
 * caller gets a successful 0, so callers must look at the amount and not just at success. The
 * count is read against the current epoch index and written back one higher under that same index.
 */
#include "x/storage/keeper/assurance/challenges/recovery_fee.h"

#include <optional>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/registry/miners/miner_signer.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/state_free_duty.h"

namespace zelk::storage::keeper {

// Overwrites the miner's single row, so the first advance of a new epoch replaces the old epoch's
// count and no cleanup is needed.
core::Status setRecoveryProofAdvance(const Keeper& k, chain::Context& ctx, uint32_t miner_id,
                                     uint64_t epoch_index, uint32_t advances) {
  return k.store(ctx).Set(RecoveryProofAdvanceKey(miner_id),
                          EncodeRecoveryProofAdvance(epoch_index, advances));
}

core::Result<core::BigInt> AdvanceRecoveryProofFee(const Keeper& k, chain::Context& ctx,
                                                   std::string_view signer, const Amount& fee) {
  const core::BigInt none(0);
  if (!fee || fee->sign() <= 0) return none;
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  // The cap is inclusive: a fee equal to RecoveryFeeAdvanceWei is still advanced. An unset cap
  // turns advances off.
  if (p.RecoveryFreeProofsPerEpoch == 0 || !p.RecoveryFeeAdvanceWei ||
      p.RecoveryFeeAdvanceWei->sign() <= 0 || *fee > *p.RecoveryFeeAdvanceWei) {
    return none;
  }
  auto parsed = minerSignerAddress(signer);
  if (!parsed) return none;
  // A failed lookup is answered like an unknown miner, with 0 and no error.
  auto miner = GetMinerByAddress(k, ctx, parsed->address);
  if (!miner || !miner->found || miner->value.Status != kMinerStatusActive ||
      miner->value.ConsecutiveFailures == 0) {
    return none;
  }
  const Miner& m = miner->value;
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
  ASSIGN_OR_RETURN(Found<EpochState> epoch, economics->GetEpochState(ctx));
  // With no epoch state yet, advances are counted under index 0.
  const uint64_t epoch_index = epoch.found ? epoch.value.Index : 0;
  uint32_t count = 0;
  ASSIGN_OR_RETURN(std::optional<core::Bytes> stored,
                   k.store(ctx).Get(RecoveryProofAdvanceKey(m.MinerID)));
  if (stored) {
    auto record = DecodeRecoveryProofAdvance(*stored);
    // A row of another epoch, or one that does not decode, leaves the count at 0.
    if (record && record->EpochIndex == epoch_index) count = record->Advances;
  }
  // With a quota of 3, a stored count of 2 passes and becomes 3 below; the next call in that epoch
  // stops here.
  if (count >= p.RecoveryFreeProofsPerEpoch) return none;
  ASSIGN_OR_RETURN(RewardPools pools, economics->GetRewardPools(ctx));
  // An unset pool counts as 0, which is below any fee that got this far.
  const core::BigInt pool = pools.StorageFeePool ? *pools.StorageFeePool : core::BigInt(0);
  if (pool < *fee) return none;
  // The debit is made on a copy because `pools` must keep the old balances for the restore after a
  // failed payment.
  RewardPools debited = pools;
  debited.StorageFeePool = pool - *fee;
  const std::string fee_text = fee->str();
  if (auto set = economics->SetRewardPools(ctx, debited); !set) {
    ctx.Logger().Error("recovery fee advance: ledger debit failed",
                       {{"miner", std::string(signer)}, {"fee", fee_text},
                        {"err", set.error().Text()}});
    return none;
  }
  // Paid only once the debit is stored, so no payment goes out that the ledger does not show.
  if (auto paid = economics->PayOutInt(ctx, m.Address, fee); !paid) {
    if (auto restored = economics->SetRewardPools(ctx, pools); !restored) {
      ctx.Logger().Error("recovery fee advance: ledger restore failed",
                         {{"miner", std::string(signer)}, {"fee", fee_text},
                          {"err", restored.error().Text()}});
    }
    ctx.Logger().Error("recovery fee advance failed", {{"miner", std::string(signer)},
                                                       {"fee", fee_text},
                                                       {"err", paid.error().Text()}});
    return none;
  }
  // Counted after the payment, so a failed payout uses up none of the miner's quota.
  RETURN_IF_ERROR(setRecoveryProofAdvance(k, ctx, m.MinerID, epoch_index, count + 1));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage.recovery_fee_advanced", {}}
                              .Add("miner", std::string(signer))
                              .Add("amount_wei", fee_text)
                              .Add("epoch", Dec(epoch_index))
                              .Add("advances", Dec(count + 1)));
  return *fee;
}

}  // namespace zelk::storage::keeper
