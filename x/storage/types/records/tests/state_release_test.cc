/*
 * Checks the codec of deal release tranches and the split of a fee pool into the miner shares that
 * such a tranche holds. A valid tranche of two shares is changed one rule at a time, then its
 * bytes are edited to test decoding. Two layouts can be read, the current one and an older one
 * without a release step, and the width alone tells them apart. The split tests cover rounding,
 * ordering by miner and refused input, and feed one result back into the tranche encoder to show
 * that the two agree.
 */
#include "x/storage/types/records/state_release.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "x/storage/types/records/miner_fee_shares.h"
#include "x/storage/types/records/tests/record_test_util.h"

namespace zelk::storage {
namespace {

using testing::ErrText;
using testing::Pow2;
using testing::Rand;

core::BigInt N(int64_t v) { return core::BigInt(v); }

// The amounts have to balance: shares 10 + 20 make the total of 30, and releases 5 + 0 make the
// released 5. A row that edits one number therefore upsets either a bound or a sum.
DealReleaseTranche TwoShares() {
  DealReleaseTranche t;
  t.StartUnix = 100;
  t.EndUnix = 200;
  t.ReleaseEpochSeconds = 10;
  t.Total = N(30);
  t.Released = N(5);
  t.Shares = {{4, N(10), N(5)}, {9, N(20), N(0)}};
  return t;
}

TEST(DealReleaseTrancheTest, RulesTable) {
  struct Case {
    std::string name;
    std::function<void(DealReleaseTranche&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"two shares", [](DealReleaseTranche&) {}, ""},
      {"no shares, zero amounts",
       [](DealReleaseTranche& t) {
         t.Shares.clear();
         t.Total = N(0);
         // An unset released amount is accepted and counts as zero, which matches the empty sum of
         // no shares.
         t.Released.reset();
       },
       ""},
      {"largest amounts",
       [](DealReleaseTranche& t) {
         // The total, the released amount and the single share all have to move to the maximum
         // together, or the sums would not match.
         t.Total = Pow2(128) - 1;
         t.Released = Pow2(128) - 1;
         t.Shares = {{UINT32_MAX, Pow2(128) - 1, Pow2(128) - 1}};
       },
       ""},
      {"window of zero length", [](DealReleaseTranche& t) { t.EndUnix = t.StartUnix; },
       "deal release tranche window must be positive"},
      {"negative step", [](DealReleaseTranche& t) { t.ReleaseEpochSeconds = -1; },
       "deal release tranche epoch must not be negative"},
      {"zero step passes the rules, fails the write",
       [](DealReleaseTranche& t) { t.ReleaseEpochSeconds = 0; },
       "deal release tranche epoch must be positive"},
      {"total 2^128", [](DealReleaseTranche& t) { t.Total = Pow2(128); }, "u128 overflow"},
      {"negative total", [](DealReleaseTranche& t) { t.Total = N(-1); }, "u128 overflow"},
      {"released above total", [](DealReleaseTranche& t) { t.Released = N(31); },
       "deal release tranche released amount is outside total"},
      {"negative released", [](DealReleaseTranche& t) { t.Released = N(-1); },
       "deal release tranche released amount is outside total"},
      {"901 shares",
       [](DealReleaseTranche& t) {
         // One more than the 900 allowed. The zero shares do not add up to the total of 30 either,
         // but the share count is reported first.
         t.Shares.clear();
         for (uint32_t i = 1; i <= 901; ++i) t.Shares.push_back({i, N(0), N(0)});
       },
       "deal release tranche has too many shares"},
      {"equal miner ids", [](DealReleaseTranche& t) { t.Shares[1].MinerID = 4; },
       "deal release shares must have strictly increasing miner IDs"},
      {"decreasing miner ids",
       [](DealReleaseTranche& t) {
         t.Shares[0].MinerID = 7;
         t.Shares[1].MinerID = 3;
       },
       "deal release shares must have strictly increasing miner IDs"},
      {"share 2^128", [](DealReleaseTranche& t) { t.Shares[1].Share = Pow2(128); },
       "u128 overflow"},
      {"share released above share", [](DealReleaseTranche& t) { t.Shares[1].Released = N(21); },
       "deal release share released amount is outside share"},
      {"shares do not sum", [](DealReleaseTranche& t) { t.Shares[1].Share = N(19); },
       "deal release shares do not sum to tranche total"},
      {"releases do not sum", [](DealReleaseTranche& t) { t.Shares[1].Released = N(1); },
       "released shares do not sum to tranche released amount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DealReleaseTranche t = TwoShares();
    c.change(t);
    auto encoded = EncodeDealReleaseTranche(t);
    if (!c.want.empty()) {
      EXPECT_EQ(ErrText(encoded), c.want);
      continue;
    }
    ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
    // The fixed part is 2 + 3 * 8 + 2 * 16 = 58 bytes, and each share takes 4 + 16 + 16 = 36.
    EXPECT_EQ(encoded->size(), 58 + 36 * t.Shares.size());
    auto decoded = DecodeDealReleaseTranche(*encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    // Compares encodings and not structs, because one row has an unset amount and the test does
    // not ask whether it comes back unset or as zero.
    EXPECT_EQ(*EncodeDealReleaseTranche(*decoded), *encoded);
  }
  EXPECT_EQ(EncodeDealReleaseTranche(TwoShares())->size(), 130u);
}

// The legacy layout of a tranche: the current one without its step.
core::Bytes Legacy(const core::Bytes& current) {
  core::Bytes v = current;
  // The step fills offsets 18 to 25, behind the 2-byte version and the two 8-byte times.
  v.erase(v.begin() + 18, v.begin() + 26);
  return v;
}

TEST(DealReleaseTrancheTest, DecodeWidthsAndLayouts) {
  const core::Bytes current = *EncodeDealReleaseTranche(TwoShares());
  const core::Bytes legacy = Legacy(current);
  ASSERT_EQ(legacy.size(), 122u);
  auto old = DecodeDealReleaseTranche(legacy);
  ASSERT_TRUE(old.has_value()) << old.error().Text();
  // Zero marks a tranche read from the older layout. The encoder refuses a zero step, so such a
  // tranche cannot be written again until it has been given one.
  EXPECT_EQ(old->ReleaseEpochSeconds, 0);
  EXPECT_EQ(old->Shares.size(), 2u);
  EXPECT_EQ(*old->Shares[1].Share, 20);

  DealReleaseTranche empty = TwoShares();
  empty.Shares.clear();
  empty.Total = empty.Released = N(0);
  const core::Bytes empty_current = *EncodeDealReleaseTranche(empty);
  ASSERT_EQ(empty_current.size(), 58u);
  EXPECT_TRUE(DecodeDealReleaseTranche(empty_current).has_value());
  EXPECT_TRUE(DecodeDealReleaseTranche(Legacy(empty_current)).has_value());

  // Valid widths leave remainder 14 or 22 when divided by 36, so no width fits both layouts. These
  // values sit next to valid ones: 49 and 51 around 50, 57 and 59 around 58, and 93 just below 94.
  for (size_t w : {0, 49, 51, 57, 59, 93}) {
    SCOPED_TRACE(w);
    EXPECT_EQ(ErrText(DecodeDealReleaseTranche(core::Bytes(w, 0))),
              "deal release tranche width " + std::to_string(w) + " is not 50+36*n or 58+36*n");
  }
  // 901 shares: refused before the version is read (the value is all zero).
  EXPECT_EQ(ErrText(DecodeDealReleaseTranche(core::Bytes(58 + 36 * 901, 0))),
            "deal release tranche has too many shares");
  core::Bytes v = current;
  v[1] = 1;
  EXPECT_EQ(ErrText(DecodeDealReleaseTranche(v)), "deal release tranche schema version 1, want 2");
  v = current;
  // A zero step is accepted only when the older layout omits it; stored explicitly in the current
  // layout it is refused.
  for (int i = 18; i < 26; ++i) v[i] = 0;
  EXPECT_EQ(ErrText(DecodeDealReleaseTranche(v)),
            "modern deal release tranche epoch must be positive");
  v = current;
  v[58 + 36 + 3] = 4;  // the second share takes the first one's miner id
  EXPECT_EQ(ErrText(DecodeDealReleaseTranche(v)),
            "deal release shares must have strictly increasing miner IDs");
}

TEST(DealReleaseTrancheTest, RoundTripRandom) {
  Rand r(118);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    DealReleaseTranche t;
    // The shift keeps the start below 2^62, so adding a window of at most 2^30 cannot overflow the
    // signed time.
    t.StartUnix = static_cast<int64_t>(r.U64() >> 2);
    t.EndUnix = t.StartUnix + 1 + static_cast<int64_t>(r.Below(1 << 30));
    t.ReleaseEpochSeconds = 1 + static_cast<int64_t>(r.Below(1 << 20));
    core::BigInt total = 0, released = 0;
    uint32_t miner = 0;
    const size_t n = r.Below(40);
    for (size_t j = 0; j < n; ++j) {
      // Adding at least 1 each time keeps the miner IDs strictly increasing, as the tranche rules
      // require.
      miner += 1 + static_cast<uint32_t>(r.Below(1000));
      // Dropping 12 bits leaves each share below 2^116, so the sum of at most 39 shares stays
      // within the u128 range.
      core::BigInt share = r.Amount128() >> 12;
      // Shifting by 0 to 128 gives anything from the whole share down to nothing, and never more
      // than the share.
      core::BigInt rel = share >> r.Below(129);
      total += share;
      released += rel;
      t.Shares.push_back({miner, share, rel});
    }
    t.Total = total;
    t.Released = released;
    auto encoded = EncodeDealReleaseTranche(t);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
    auto decoded = DecodeDealReleaseTranche(*encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    EXPECT_EQ(*decoded, t);
  }
}

// Turns shares into plain pairs for comparison and checks on the way that nothing has been
// released yet. The cast to 64 bits limits it to small pools, so the large split below is compared
// directly.
std::vector<std::pair<uint32_t, int64_t>> Flat(const std::vector<DealReleaseShare>& s) {
  std::vector<std::pair<uint32_t, int64_t>> out;
  for (const auto& x : s) {
    EXPECT_TRUE(x.Released.has_value() && *x.Released == 0);
    out.emplace_back(x.MinerID, static_cast<int64_t>(*x.Share));
  }
  return out;
}

TEST(MinerFeeSharesTest, Splits) {
  using V = std::vector<std::pair<uint32_t, int64_t>>;
  // Shares are rounded down and the last miner takes the remainder: 100 / 3 gives 33 and 33, which
  // leaves 34.
  EXPECT_EQ(Flat(*MinerFeeShares(N(100), {{1, 1}, {2, 1}, {3, 1}}, 3)),
            (V{{1, 33}, {2, 33}, {3, 34}}));
  // The result follows miner ID, not the order written here. Miner 4 gets 10 * 2 / 3 = 6, and
  // miner 9, being last, gets the remaining 4.
  EXPECT_EQ(Flat(*MinerFeeShares(N(10), {{9, 1}, {4, 2}}, 3)), (V{{4, 6}, {9, 4}}));
  EXPECT_EQ(Flat(*MinerFeeShares(N(0), {{5, 2}, {6, 1}}, 3)), (V{{5, 0}, {6, 0}}));
  // The pool times 899 no longer fits in 128 bits, so the product must be formed at a larger width
  // before dividing by 900.
  auto big = MinerFeeShares(Pow2(128) - 1, {{1, 899}, {UINT32_MAX, 1}}, 900);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(*(*big)[0].Share, (Pow2(128) - 1) * 899 / 900);
  EXPECT_EQ(*(*big)[0].Share + *(*big)[1].Share, Pow2(128) - 1);
  // The shares form a valid tranche whose total is the pool.
  DealReleaseTranche t{1, 2, 3, Pow2(128) - 1, N(0), *big};
  EXPECT_TRUE(EncodeDealReleaseTranche(t).has_value());
}

// An unset pool is an error here, unlike the unset amounts that the tranche encoder accepts. In
// the zero-count row the counts still add up to the total, so only the zero itself can cause the
// refusal.
TEST(MinerFeeSharesTest, Refusals) {
  struct Case {
    std::string name;
    Amount pool;
    std::map<uint32_t, uint16_t> counts;
    uint16_t total;
    std::string want;
  } cases[] = {
      {"unset pool", std::nullopt, {{1, 1}}, 1, "u128 overflow"},
      {"negative pool", N(-1), {{1, 1}}, 1, "u128 overflow"},
      {"pool 2^128", Pow2(128), {{1, 1}}, 1, "u128 overflow"},
      {"total 0", N(5), {{1, 1}}, 0, "invalid total receipt count for fee split"},
      {"total 901", N(5), {{1, 901}}, 901, "invalid total receipt count for fee split"},
      {"no miners", N(5), {}, 1, "invalid miner count for fee split"},
      {"miner 0",
       N(5),
       {{0, 1}},
       1,
       "fee split counts require nonzero miner IDs and receipt counts"},
      {"count 0",
       N(5),
       {{1, 0}, {2, 1}},
       1,
       "fee split counts require nonzero miner IDs and receipt counts"},
      {"counts one short",
       N(5),
       {{1, 1}, {2, 1}},
       3,
       "fee split counts do not sum to total receipts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrText(MinerFeeShares(c.pool, c.counts, c.total)), c.want);
  }
  // There are 901 entries against a total of 900, and the number of miners is what gets reported,
  // ahead of the sum that does not match either.
  std::map<uint32_t, uint16_t> many;
  for (uint32_t i = 1; i <= 901; ++i) many[i] = 1;
  EXPECT_EQ(ErrText(MinerFeeShares(N(5), many, 900)), "invalid miner count for fee split");
  // Leaves 900 miners with one receipt each, the largest accepted split. Each share rounds down to
  // 5 / 900 = 0, so the last miner receives the whole pool of 5.
  many.erase(901);
  auto ok = MinerFeeShares(N(5), many, 900);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), 900u);
  EXPECT_EQ(*ok->back().Share, 5);
}

}  // namespace
}  // namespace zelk::storage
