/*
 * Converts the two mining reward records to and from fixed-width bytes. Each encoder and decoder
 * passes the shared ledger codec a LedgerForm and a list of amounts. The decoder's pointers carry
 * no names, so they must follow the order of the encoder's list.
 */
#include "x/storage/types/records/state_mining.h"

#include "x/storage/types/records/ledger_codec.h"

namespace zelk::storage {
namespace {

const internal::LedgerForm& BucketForm() {
  // Two amounts of 16 bytes, the version and the day give 2 + 8 + 32 = 42.
  static const internal::LedgerForm kForm{ErrInvalidMiningReward(), true, 2, "width %d, want 42"};
  return kForm;
}

const internal::LedgerForm& LiabilityForm() {
  static const internal::LedgerForm kForm{ErrInvalidMiningReward(), false, 1,
                                          "liability width %d, want 18"};
  return kForm;
}

}  // namespace

const core::Error& ErrInvalidMiningReward() {
  static const core::Error kErr = core::Error::New("invalid mining reward");
  return kErr;
}

core::Result<core::Bytes> EncodeMiningRewardBucket(const MiningRewardBucket& b) {
  return internal::EncodeLedger(BucketForm(), b.Day,
                                {{b.Total, "total"}, {b.Released, "released"}});
}

core::Result<MiningRewardBucket> DecodeMiningRewardBucket(core::ByteView value) {
  MiningRewardBucket b;
  if (auto ok = internal::DecodeLedger(BucketForm(), value, &b.Day, {&b.Total, &b.Released}); !ok) {
    return core::Fail(ok.error());
  }
  return b;
}

core::Result<core::Bytes> EncodeVestingLiability(const Amount& liability) {
  return internal::EncodeLedger(LiabilityForm(), 0, {{liability, "liability"}});
}

core::Result<core::BigInt> DecodeVestingLiability(core::ByteView value) {
  Amount liability;
  // A liability has no day, so null stands where the bucket passes &b.Day.
  if (auto ok = internal::DecodeLedger(LiabilityForm(), value, nullptr, {&liability}); !ok) {
    return core::Fail(ok.error());
  }
  return *liability;
}

}  // namespace zelk::storage
