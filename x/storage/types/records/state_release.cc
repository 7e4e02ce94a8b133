/*
 * Checks, writes and reads the tranche value. Both codec directions run the same validation, the
 * encoder before it writes and the decoder after it has filled the struct, so neither hands on a
 * tranche whose sums disagree. The step length is the one rule split out: validation accepts zero
 * so that a legacy value can be read, while the encoder and the current-layout branch each demand
 * a positive one.
 */
#include "x/storage/types/records/state_release.h"

#include "x/storage/types/records/error_format.h"

namespace zelk::storage {
namespace {

bool InU128(const core::BigInt& v) { return v.sign() >= 0 && core::BitLen(v) <= 128; }

}  // namespace

// The first rule that fails decides the error. With no shares both sums stay 0, so an empty list
// passes only when Total and Released are 0 too.
core::Status validateDealReleaseTranche(int64_t start_unix, int64_t end_unix,
                                        int64_t release_epoch_seconds, const Amount& total,
                                        const Amount& released,
                                        const std::vector<DealReleaseShare>& shares) {
  if (start_unix >= end_unix) return core::Fail("deal release tranche window must be positive");
  if (release_epoch_seconds < 0) {
    return core::Fail("deal release tranche epoch must not be negative");
  }
  const core::BigInt tranche_total = AmountOrZero(total);
  const core::BigInt tranche_released = AmountOrZero(released);
  if (!InU128(tranche_total)) return core::Fail(ErrU128Overflow());
  // Released needs no 128-bit check of its own: being at most Total, it inherits that bound.
  if (tranche_released.sign() < 0 || tranche_released > tranche_total) {
    return core::Fail("deal release tranche released amount is outside total");
  }
  if (shares.size() > kDealReleaseMaxShares) {
    return core::Fail("deal release tranche has too many shares");
  }
  core::BigInt share_sum = 0;
  core::BigInt released_sum = 0;
  for (size_t i = 0; i < shares.size(); ++i) {
    const DealReleaseShare& s = shares[i];
    // Comparing with <= also refuses a repeated miner: IDs 3, 7, 7 fail at the third share.
    if (i > 0 && s.MinerID <= shares[i - 1].MinerID) {
      return core::Fail("deal release shares must have strictly increasing miner IDs");
    }
    const core::BigInt share = AmountOrZero(s.Share);
    const core::BigInt share_released = AmountOrZero(s.Released);
    if (!InU128(share)) return core::Fail(ErrU128Overflow());
    if (share_released.sign() < 0 || share_released > share) {
      return core::Fail("deal release share released amount is outside share");
    }
    share_sum += share;
    released_sum += share_released;
  }
  if (share_sum != tranche_total) {
    return core::Fail("deal release shares do not sum to tranche total");
  }
  if (released_sum != tranche_released) {
    return core::Fail("released shares do not sum to tranche released amount");
  }
  return {};
}

core::Result<core::Bytes> EncodeDealReleaseTranche(const DealReleaseTranche& t) {
  if (auto ok = validateDealReleaseTranche(t.StartUnix, t.EndUnix, t.ReleaseEpochSeconds, t.Total,
                                           t.Released, t.Shares);
      !ok) {
    return core::Fail(ok.error());
  }
  // A decoded legacy tranche holds step 0 and passes validation, so this line keeps it from being
  // written until a positive step is set.
  if (t.ReleaseEpochSeconds <= 0) return core::Fail("deal release tranche epoch must be positive");
  Encoder e(kDealReleaseCurrentHead + kDealReleaseShareWidth * t.Shares.size());
  e.U16(kSchemaVersion);
  e.I64(t.StartUnix);
  e.I64(t.EndUnix);
  e.I64(t.ReleaseEpochSeconds);
  e.U128(t.Total);
  e.U128(t.Released);
  for (const DealReleaseShare& s : t.Shares) {
    e.U32(s.MinerID);
    e.U128(s.Share);
    e.U128(s.Released);
  }
  // Validation has bounded every amount to 128 bits, so the writer has recorded no error.
  return std::move(e).Finish();
}

core::Result<DealReleaseTranche> DecodeDealReleaseTranche(core::ByteView value) {
  const size_t w = value.size();
  bool current;
  size_t n;
  // The size test comes first because the unsigned subtraction would wrap on a shorter value.
  // Width 130 gives 72 / 36 = 2 current shares; width 122 leaves 64 % 36 = 28 here and falls to
  // the legacy test, where 72 / 36 = 2.
  if (w >= kDealReleaseCurrentHead && (w - kDealReleaseCurrentHead) % kDealReleaseShareWidth == 0) {
    current = true;
    n = (w - kDealReleaseCurrentHead) / kDealReleaseShareWidth;
  } else if (w >= kDealReleaseLegacyHead &&
             (w - kDealReleaseLegacyHead) % kDealReleaseShareWidth == 0) {
    current = false;
    n = (w - kDealReleaseLegacyHead) / kDealReleaseShareWidth;
  } else {
    return core::Fail(Errorf("deal release tranche width %d is not 50+36*n or 58+36*n", {Dec(w)}));
  }
  // Bounds n before the resize below, so an oversized value costs no allocation of shares.
  if (n > kDealReleaseMaxShares) return core::Fail("deal release tranche has too many shares");
  Decoder d(value);
  const uint16_t version = d.U16();
  if (version != kSchemaVersion) {
    return core::Fail(Errorf("deal release tranche schema version %d, want %d",
                             {Dec(version), Dec(kSchemaVersion)}));
  }
  DealReleaseTranche t;
  t.StartUnix = d.I64();
  t.EndUnix = d.I64();
  if (current) {
    t.ReleaseEpochSeconds = d.I64();
    if (t.ReleaseEpochSeconds <= 0) {
      return core::Fail("modern deal release tranche epoch must be positive");
    }
  }
  // No read-error check follows these reads, as the head and n shares take up exactly the w bytes
  // matched above.
  t.Total = d.U128();
  t.Released = d.U128();
  t.Shares.resize(n);
  for (DealReleaseShare& s : t.Shares) {
    s.MinerID = d.U32();
    s.Share = d.U128();
    s.Released = d.U128();
  }
  if (auto ok = validateDealReleaseTranche(t.StartUnix, t.EndUnix, t.ReleaseEpochSeconds, t.Total,
                                           t.Released, t.Shares);
      !ok) {
    return core::Fail(ok.error());
  }
  return t;
}

}  // namespace zelk::storage
