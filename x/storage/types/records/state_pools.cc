/*
 * Converts the five reward pool balances to and from one fixed-width value through the shared
 * ledger codec. Encoder and decoder list the pools in the same order, and that order is the stored
 * layout.
 */
#include "x/storage/types/records/state_pools.h"

#include "x/storage/types/records/ledger_codec.h"

namespace zelk::storage {
namespace {

const internal::LedgerForm& RewardPoolsForm() {
  // No day is stored, so the width is 2 + 5 x 16 = 82.
  static const internal::LedgerForm kForm{ErrInvalidRewardPools(), false, 5, "width %d, want 82"};
  return kForm;
}

}  // namespace

const core::Error& ErrInvalidRewardPools() {
  static const core::Error kErr = core::Error::New("invalid reward pools");
  return kErr;
}

RewardPools ZeroRewardPools() {
  // Each amount is given a BigInt of its own, so the result holds set zeros rather than default
  // Amounts.
  return {core::BigInt(0), core::BigInt(0), core::BigInt(0), core::BigInt(0), core::BigInt(0)};
}

core::Result<core::Bytes> EncodeRewardPools(const RewardPools& p) {
  return internal::EncodeLedger(RewardPoolsForm(), 0,
                                {{p.StorageFeePool, "storage_fee_pool"},
                                 {p.PendingMinerRelease, "pending_miner_release"},
                                 {p.PermanentFundRemaining, "permanent_fund_remaining"},
                                 {p.SlashedCompensation, "slashed_compensation"},
                                 {p.PendingRepairRewards, "pending_repair_rewards"}});
}

core::Result<RewardPools> DecodeRewardPools(core::ByteView value) {
  RewardPools p;
  if (auto ok = internal::DecodeLedger(
          RewardPoolsForm(), value, nullptr,
          {&p.StorageFeePool, &p.PendingMinerRelease, &p.PermanentFundRemaining,
           &p.SlashedCompensation, &p.PendingRepairRewards});
      !ok) {
    return core::Fail(ok.error());
  }
  return p;
}

}  // namespace zelk::storage
