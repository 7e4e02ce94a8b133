/*
 * Splits a deal's locked fee at three points of its life and keeps the reward pools in step with
 * the money. Finalising pays the beneficiaries at once and books the rest as pending miner release
 * and permanent fund; early termination takes back what the tranches have not released; the
 * unfinalised path works from the lock itself. An error can still follow a payment, so the caller
 * must discard its branch on failure. The refunds returned here stay in the module until the
 * caller pays them.
 */
#include "x/storage/keeper/money/economics/settlement.h"

#include <string>

#include "platform/chain/module_address.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/money/economics/charges.h"
#include "x/storage/keeper/money/economics/economics_errors.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/keeper/upload/finalize/finalize_economics_for_intent.h"

namespace zelk::storage::keeper {

core::Result<SettledFee> SettleFinalize(const Keeper& k, chain::Context& ctx,
                                        std::string_view intent_id,
                                        const FinalizeSettlement& s) {
  const core::BigInt locked = intOrZero(s.LockedFee);
  const core::BigInt reserve = intOrZero(s.PermanentReserve);
  // Widened to 64 bits before adding, so that large shares cannot wrap round and pass the 10000
  // check below.
  const uint64_t share_sum = uint64_t{s.FoundationShareBps} + s.ValidatorShareBps +
                             s.RetrievalShareBps;
  if (locked.sign() < 0 || reserve.sign() < 0 || reserve > locked || share_sum > 10000) {
    return core::Fail(InvalidRequestError("invalid finalize settlement"));
  }
  const core::BigInt distributable = locked - reserve;
  const core::BigInt foundation = bpsOf(Amount(distributable), s.FoundationShareBps);
  const core::BigInt validator = bpsOf(Amount(distributable), s.ValidatorShareBps);
  const core::BigInt retrieval = bpsOf(Amount(distributable), s.RetrievalShareBps);
  // The miners take what is left instead of a rounded share, so the four parts add up to
  // distributable exactly. With 1000 locked, 200 reserved and shares of 500, 300 and 200 bps, the
  // 800 splits into 40, 24, 16 and 720.
  const core::BigInt miners = distributable - foundation - validator - retrieval;
  if (miners != intOrZero(s.MinerPool)) {
    return core::Fail(SolvencyMismatchError("miner pool " + miners.str() +
                                            " does not match settlement " +
                                            (s.MinerPool ? s.MinerPool->str() : "<nil>")));
  }
  ASSIGN_OR_RETURN(chain::BankKeeper * bank, requireBank(k));
  ASSIGN_OR_RETURN(chain::Coin escrow,
                   bank->GetBalance(ctx, chain::ModuleAddress(kModuleAccountName), k.FeeDenom()));
  // Sets the whole module balance against this one lock, before anything is paid. Whether the
  // balance also covers the other claims is left to CheckSolvency.
  if (escrow.amount.Big() < locked) {
    return core::Fail(core::Error::WrapText(ErrStorageSolvency().Text() + ": finalize escrow " +
                                                escrow.amount.Big().str() +
                                                " cannot cover locked fee " + locked.str(),
                                            ErrStorageSolvency()));
  }
  ASSIGN_OR_RETURN(RewardPools pools, GetRewardPools(k, ctx));
  ASSIGN_OR_RETURN(BeneficiaryPayout payout,
                   payFeeBeneficiaries(k, ctx, foundation, validator, retrieval));
  // From here the pools carry what was not paid out of the lock. The caller must therefore move
  // the intent out of the escrow-holding statuses, or openIntentLiabilities would count the fee a
  // second time.
  pools.StorageFeePool = intOrZero(pools.StorageFeePool) + payout.unpaid;
  pools.PendingMinerRelease = intOrZero(pools.PendingMinerRelease) + miners;
  pools.PermanentFundRemaining = intOrZero(pools.PermanentFundRemaining) + reserve;
  RETURN_IF_ERROR(SetRewardPools(k, ctx, pools));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_fee_settled", {}}
                              .Add("intent_id", std::string(intent_id))
                              .Add("paid_fee", locked.str())
                              .Add("permanent_reserve", reserve.str())
                              .Add("pending_miner_release", miners.str())
                              .Add("storage_fee_pool", pools.StorageFeePool->str()));
  return SettledFee{locked, core::BigInt(0)};
}

core::Result<RefundAndFee> TerminateFinalized(const Keeper& k, chain::Context& ctx,
                                                    std::string_view intent_id,
                                                    const Intent& intent,
                                                    const std::vector<DealReleaseTranche>& tranches,
                                                    uint16_t rate_bps) {
  core::BigInt unreleased = 0;
  for (const DealReleaseTranche& t : tranches) {
    for (const DealReleaseShare& s : t.Shares) {
      // A share released beyond its size fails the call, since a negative remainder would cancel
      // out money still unreleased in other shares.
      core::BigInt remainder = intOrZero(s.Share) - intOrZero(s.Released);
      if (remainder.sign() < 0) {
        return core::Fail(SolvencyMismatchError("negative tranche remainder"));
      }
      unreleased += remainder;
    }
  }
  if (unreleased.is_zero()) return RefundAndFee{core::BigInt(0), core::BigInt(0)};
  // Charged on the whole paid fee but limited to what is unreleased. A PaidFee of 1000 at 500 bps
  // gives 50: with 600 unreleased the refund is 550, with 30 unreleased the fee is 30 and the
  // refund zero.
  core::BigInt fee = intOrZero(intent.PaidFee) * core::BigInt(rate_bps) / core::BigInt(10000);
  if (fee > unreleased) fee = unreleased;
  const core::BigInt refund = unreleased - fee;
  ASSIGN_OR_RETURN(RewardPools pools, GetRewardPools(k, ctx));
  const core::BigInt pending = intOrZero(pools.PendingMinerRelease);
  // The pool must cover this deal's remainder; booked below zero, it would make
  // BuildSolvencyReport fail on a negative component.
  if (pending < unreleased) {
    return core::Fail(SolvencyMismatchError("pending miner release " + pending.str() +
                                            " cannot settle " + unreleased.str()));
  }
  if (fee.sign() > 0) {
    ASSIGN_OR_RETURN(Address sink, feeSinkAddress());
    RETURN_IF_ERROR(payOutInt(k, ctx, sink, fee));
  }
  // Falls by fee and refund together although just the fee has been paid, so the books balance
  // again once the caller has paid the refund.
  pools.PendingMinerRelease = pending - unreleased;
  RETURN_IF_ERROR(SetRewardPools(k, ctx, pools));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_early_termination_settled", {}}
                              .Add("intent_id", std::string(intent_id))
                              .Add("refunded_fee", refund.str())
                              .Add("early_termination_fee", fee.str()));
  return RefundAndFee{refund, fee};
}

core::Result<RefundAndFee> SettleUnfinalized(
    const Keeper& k, chain::Context& ctx, std::string_view intent_id, const Intent& intent,
    const std::optional<FeeSnapshot>& snapshot, bool voluntary,
    const std::map<uint32_t, uint16_t>& receipt_counts,
    const std::map<uint32_t, Address>& miner_addresses) {
  const core::BigInt locked = intOrZero(intent.LockedFee);
  if (locked.sign() < 0) return core::Fail(InvalidRequestError("negative locked fee"));
  uint64_t total = 0;
  for (const auto& [miner, count] : receipt_counts) {
    if (count == 0) continue;
    // Missing addresses are found before any payment, so the at() lookup in the payout loop cannot
    // throw. Miners without receipts need no address.
    if (!miner_addresses.contains(miner)) {
      return core::Fail(
          InvalidRequestError("miner " + std::to_string(miner) + " address is missing"));
    }
    total += count;
  }
  // With no receipts there is nobody to compensate: the whole lock is refunded even if a minimum
  // fee is set, and no event is emitted. The return also keeps the split below from dividing by
  // zero.
  if (total == 0) return RefundAndFee{locked, core::BigInt(0)};

  const uint16_t rate = voluntary ? intent.Policy.VoluntaryCancellationFeeBPS
                                  : intent.Policy.CancellationFeeBPS;
  core::BigInt minimum = 0;
  // A snapshot decides alone: a null minimum in it counts as zero and does not fall back on the
  // current parameter.
  if (snapshot) {
    minimum = intOrZero(snapshot->MinCancellationFee);
  } else {
    ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
    if (p.MinCancellationFee) minimum = *p.MinCancellationFee;
  }
  core::BigInt fee = locked * core::BigInt(rate) / core::BigInt(10000);
  if (fee < minimum) fee = minimum;
  // The cap comes after the minimum, so a minimum above the lock cannot make the refund negative.
  // With 100 locked at 1000 bps the fee is 10, a minimum of 150 raises it to 150 and the cap
  // brings it back to 100.
  if (fee > locked) fee = locked;
  if (fee.sign() <= 0) return RefundAndFee{locked, core::BigInt(0)};

  // Miners in ascending id (the map's order); the last counted miner takes the remainder.
  uint32_t last = 0;
  for (const auto& [miner, count] : receipt_counts) {
    if (count > 0) last = miner;
  }
  core::BigInt allotted = 0;
  core::BigInt undelivered = 0;
  for (const auto& [miner, count] : receipt_counts) {
    if (count == 0) continue;
    // Shares round down and the last miner absorbs the difference: a fee of 100 over three miners
    // with one receipt each gives 33, 33 and 34. A fee of 2 gives 0, 0 and 2, and the zero shares
    // are passed over below.
    core::BigInt share = miner == last ? fee - allotted
                                       : fee * core::BigInt(count) / core::BigInt(total);
    allotted += share;
    if (share.sign() <= 0) continue;
    // A refused compensation does not fail the settlement: its share stays in the module.
    if (!payOutInt(k, ctx, miner_addresses.at(miner), share)) undelivered += share;
  }
  if (undelivered.sign() > 0) {
    ASSIGN_OR_RETURN(RewardPools pools, GetRewardPools(k, ctx));
    // Once the intent stops counting as escrow, this booking is what keeps the retained shares
    // among the liabilities.
    pools.StorageFeePool = intOrZero(pools.StorageFeePool) + undelivered;
    RETURN_IF_ERROR(SetRewardPools(k, ctx, pools));
  }
  // Refused shares remain part of the fee, so a failed transfer does not raise the refund.
  const core::BigInt refund = locked - fee;
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_unfinalized_settled", {}}
                              .Add("intent_id", std::string(intent_id))
                              .Add("refunded_fee", refund.str())
                              .Add("cancellation_fee", fee.str())
                              .Add("compensation_paid", (fee - undelivered).str())
                              .Add("compensation_retained", undelivered.str()));
  return RefundAndFee{refund, fee};
}

}  // namespace zelk::storage::keeper
