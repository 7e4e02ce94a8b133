/*
 * Checks the fixed-width ledger records through one table whose rows wrap a kind's encoder and
 * decoder behind the same two functions, so a single test can put every kind through the same
 * round trips, refusals and amount limits. These records share one shape: a two-byte schema
 * version, for some kinds an eight-byte leading number, then 16 bytes for each amount. Separate
 * tests cover the zero-value helpers and two smaller records, which carry no version and have
 * layouts of their own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/types/records/state_emission_decay.h"
#include "x/storage/types/records/state_emission_pools.h"
#include "x/storage/types/records/state_free_duty.h"
#include "x/storage/types/records/state_mining.h"
#include "x/storage/types/records/state_pools.h"
#include "x/storage/types/records/state_tokens_released.h"
#include "x/storage/types/records/tests/record_test_util.h"

namespace zelk::storage {
namespace {

using testing::ErrText;
using testing::Pow2;
using testing::Rand;

// One ledger kind seen through its byte form: its width, sentinel and width text, and an
// encode of a record whose amounts are `amounts` (in layout order) and whose leading number
// is `head`, with a decode that encodes what it accepted again.
struct Ledger {
  std::string name;
  // 2 for the version, 8 more with a head, and 16 for each amount: the emission year state has 2 +
  // 8 + 4 * 16 = 74 bytes, the reward pools 2 + 5 * 16 = 82.
  size_t width;
  size_t amounts;
  bool has_head;
  // Held by reference because EveryKind picks out tokens released by the sentinel's address, so
  // the sentinel functions must return the same object on each call. The mining reward bucket and
  // the vesting liability share a sentinel, so it doesn't identify a kind in general.
  const core::Error& sentinel;
  std::string width_text;          // with %d for the length
  std::vector<std::string> names;  // in the negative-amount message, in check order
  // Kinds without a head ignore the number. Amounts may be unset, but the vector must hold at
  // least `amounts` entries, since the rows index it unchecked.
  std::function<core::Result<core::Bytes>(uint64_t, const std::vector<Amount>&)> encode;
  // Encoding again what was decoded lets one test compare bytes for all kinds without knowing
  // their record types; a decode error is passed on as it is.
  std::function<core::Result<core::Bytes>(core::ByteView)> decode_encode;
};

std::vector<Ledger> Ledgers() {
  return {
      {"emission year state",
       74,
       4,
       true,
       ErrInvalidEmissionDecayState(),
       "width %d, want 74",
       {"storage_budget", "validator_budget", "foundation_budget", "retrieval_budget"},
       [](uint64_t h, const std::vector<Amount>& a) {
         // Braces fill the record by member order, so a[0] to a[3] must line up with the names
         // listed above; the negative-amount check in EveryKind depends on it.
         return EncodeEmissionYearState({h, a[0], a[1], a[2], a[3]});
       },
       [](core::ByteView v) -> core::Result<core::Bytes> {
         auto r = DecodeEmissionYearState(v);
         if (!r) return core::Fail(r.error());
         return EncodeEmissionYearState(*r);
       }},
      {"emission pools",
       66,
       4,
       false,
       ErrInvalidEmissionPools(),
       "width %d, want 66",
       {"storage_pool_remaining", "validator_pool_remaining", "foundation_pool_remaining",
        "retrieval_pool_remaining"},
       [](uint64_t, const std::vector<Amount>& a) {
         return EncodeEmissionPools({a[0], a[1], a[2], a[3]});
       },
       [](core::ByteView v) -> core::Result<core::Bytes> {
         auto r = DecodeEmissionPools(v);
         if (!r) return core::Fail(r.error());
         return EncodeEmissionPools(*r);
       }},
      {"mining reward bucket",
       42,
       2,
       true,
       ErrInvalidMiningReward(),
       "width %d, want 42",
       {"total", "released"},
       [](uint64_t h, const std::vector<Amount>& a) {
         return EncodeMiningRewardBucket({h, a[0], a[1]});
       },
       [](core::ByteView v) -> core::Result<core::Bytes> {
         auto r = DecodeMiningRewardBucket(v);
         if (!r) return core::Fail(r.error());
         return EncodeMiningRewardBucket(*r);
       }},
      {"vesting liability",
       18,
       1,
       false,
       ErrInvalidMiningReward(),
       "liability width %d, want 18",
       {"liability"},
       [](uint64_t, const std::vector<Amount>& a) { return EncodeVestingLiability(a[0]); },
       [](core::ByteView v) -> core::Result<core::Bytes> {
         auto r = DecodeVestingLiability(v);
         if (!r) return core::Fail(r.error());
         return EncodeVestingLiability(*r);
       }},
      {"reward pools",
       82,
       5,
       false,
       ErrInvalidRewardPools(),
       "width %d, want 82",
       {"storage_fee_pool", "pending_miner_release", "permanent_fund_remaining",
        "slashed_compensation", "pending_repair_rewards"},
       [](uint64_t, const std::vector<Amount>& a) {
         return EncodeRewardPools({a[0], a[1], a[2], a[3], a[4]});
       },
       [](core::ByteView v) -> core::Result<core::Bytes> {
         auto r = DecodeRewardPools(v);
         if (!r) return core::Fail(r.error());
         return EncodeRewardPools(*r);
       }},
      {"tokens released",
       18,
       1,
       false,
       ErrInvalidTokensReleased(),
       "width %d, want 18",
       {"released"},
       [](uint64_t, const std::vector<Amount>& a) { return EncodeTokensReleased(a[0]); },
       [](core::ByteView v) -> core::Result<core::Bytes> {
         auto r = DecodeTokensReleased(v);
         if (!r) return core::Fail(r.error());
         return EncodeTokensReleased(*r);
       }},
  };
}

// Puts n in place of %d: "width %d, want 74" with 73 gives "width 73, want 74". The text must
// contain %d, as replace throws when find has no match.
std::string Fill(std::string text, size_t n) {
  return text.replace(text.find("%d"), 2, std::to_string(n));
}

TEST(LedgerRecordsTest, EveryKind) {
  Rand r(116);
  for (const Ledger& k : Ledgers()) {
    SCOPED_TRACE(k.name);
    const std::string base = k.sentinel.Text() + ": ";
    // Random round trips, the largest values included.
    for (int i = 0; i < 50; ++i) {
      std::vector<Amount> a;
      for (size_t j = 0; j < k.amounts; ++j) a.push_back(i == 0 ? Pow2(128) - 1 : r.Amount128());
      const uint64_t head = i == 0 ? UINT64_MAX : r.U64();
      auto b = k.encode(head, a);
      ASSERT_TRUE(b.has_value()) << b.error().Text();
      ASSERT_EQ(b->size(), k.width);
      EXPECT_EQ((*b)[0], 0);
      EXPECT_EQ((*b)[1], 2);
      if (k.has_head) {
        uint64_t got = 0;
        // Rebuilds the head from bytes 2 to 9, most significant first, which pins the byte order
        // independently of the decoder.
        for (int j = 2; j < 10; ++j) got = got << 8 | (*b)[j];
        EXPECT_EQ(got, head);
      }
      auto again = k.decode_encode(*b);
      ASSERT_TRUE(again.has_value()) << again.error().Text();
      EXPECT_EQ(*again, *b);
    }
    // Unset amounts are written as zero.
    auto zero = k.encode(0, std::vector<Amount>(k.amounts));
    ASSERT_TRUE(zero.has_value());
    // Only the version's low byte is non-zero, so unset amounts and a head of 0 leave no other
    // mark.
    EXPECT_EQ(*zero, [&] {
      core::Bytes z(k.width, 0);
      z[1] = 2;
      return z;
    }());
    // Widths one short and one long, and empty.
    for (size_t w : {k.width - 1, k.width + 1, size_t{0}}) {
      // resize cuts, or pads with zeros. Empty input must report width 0 and not a version, so the
      // width is checked first.
      core::Bytes v = *zero;
      v.resize(w);
      auto d = k.decode_encode(v);
      EXPECT_EQ(ErrText(d), base + Fill(k.width_text, w));
      EXPECT_TRUE(d.error().Is(k.sentinel));
    }
    core::Bytes v = *zero;
    v[1] = 1;
    EXPECT_EQ(ErrText(k.decode_encode(v)), base + "schema version 1, want 2");
    // Negative amounts, every one named, the first in check order winning.
    for (size_t j = 0; j < k.amounts; ++j) {
      std::vector<Amount> a(k.amounts, core::BigInt(1));
      // Amounts before j are 1 and those from j on are -1. With four amounts and j = 2 that is 1,
      // 1, -1, -1, and the third name must be reported.
      for (size_t m = j; m < k.amounts; ++m) a[m] = core::BigInt(-1);
      auto e = k.encode(0, a);
      EXPECT_EQ(ErrText(e), base + k.names[j] + " must not be negative");
      EXPECT_TRUE(e.error().Is(k.sentinel));
    }
    // 2^128: the bare codec error, wrapped only for tokens released.
    std::vector<Amount> a(k.amounts);
    // Only the last amount is out of range; the others are unset and are accepted as zero.
    a.back() = Pow2(128);
    auto e = k.encode(0, a);
    ASSERT_FALSE(e.has_value());
    EXPECT_TRUE(e.error().Is(ErrU128Overflow()) || e.error().Is(k.sentinel));
    if (&k.sentinel == &ErrInvalidTokensReleased()) {
      EXPECT_EQ(ErrText(e), "invalid tokens released: u128 overflow");
      EXPECT_TRUE(e.error().Is(k.sentinel));
    } else {
      EXPECT_EQ(ErrText(e), "u128 overflow");
    }
  }
}

TEST(LedgerRecordsTest, ZeroValuesAreFreshSetZeros) {
  EmissionPools p = ZeroEmissionPools();
  ASSERT_TRUE(p.StoragePoolRemaining.has_value() && p.RetrievalPoolRemaining.has_value());
  EXPECT_EQ(*p.StoragePoolRemaining, 0);
  *p.StoragePoolRemaining += 5;
  // The 5 added to p must not show up here: each call has to return a value of its own, not shared
  // state.
  EXPECT_EQ(*ZeroEmissionPools().StoragePoolRemaining, 0);
  RewardPools rp = ZeroRewardPools();
  ASSERT_TRUE(rp.PendingRepairRewards.has_value());
  EXPECT_EQ(*rp.PendingRepairRewards, 0);
  // RewardPools{} has unset amounts; the round trip turns them into set zeros.
  auto decoded = DecodeRewardPools(*EncodeRewardPools(RewardPools{}));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, ZeroRewardPools());
}

TEST(FreeDutyQuotaTest, Table) {
  const core::Bytes b = *EncodeFreeDutyQuota("epoch_1", 3);
  // A two-byte id length, the id, then a four-byte count, big-endian and without a schema version:
  // 2 + 7 + 4 = 13 bytes here, and 2 + 128 + 4 = 134 for the longest id.
  EXPECT_EQ(b, (core::Bytes{0, 7, 'e', 'p', 'o', 'c', 'h', '_', '1', 0, 0, 0, 3}));
  auto q = DecodeFreeDutyQuota(b);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(*q, (FreeDutyQuota{"epoch_1", 3}));
  const std::string id128(128, 'e');
  auto max = EncodeFreeDutyQuota(id128, UINT32_MAX);
  ASSERT_TRUE(max.has_value());
  EXPECT_EQ(max->size(), 134u);
  EXPECT_EQ(*DecodeFreeDutyQuota(*max), (FreeDutyQuota{id128, UINT32_MAX}));

  EXPECT_EQ(ErrText(EncodeFreeDutyQuota(std::string(129, 'e'), 0)),
            "invalid free-duty record: epoch id length 129");
  EXPECT_EQ(ErrText(EncodeFreeDutyQuota("", 0)), "invalid free-duty record: epoch id length 0");
  // The length must be 1 to 128 and is checked before the id is read, so {0, 129} is a length
  // error and not a cut. Input too short to hold a length counts as length 0.
  struct Case {
    std::string name;
    core::Bytes value;
    std::string want;
  } cases[] = {
      {"empty", {}, "invalid free-duty record: epoch id length 0"},
      {"one byte", {0}, "invalid free-duty record: epoch id length 0"},
      {"length 0", {0, 0, 0, 0, 0, 1}, "invalid free-duty record: epoch id length 0"},
      {"length 129", {0, 129}, "invalid free-duty record: epoch id length 129"},
      {"cut inside the id", {0, 7, 'e', 'p'}, "truncated canonical value"},
      {"cut inside used", core::Bytes(b.begin(), b.end() - 1), "truncated canonical value"},
      {"one byte too many",
       [&] {
         core::Bytes v = b;
         v.push_back(0);
         return v;
       }(),
       "invalid free-duty record: trailing bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = DecodeFreeDutyQuota(c.value);
    EXPECT_EQ(ErrText(r), c.want);
    // A cut value gives the codec's plain error, while the other refusals must match the free-duty
    // sentinel. Each case has to be a refusal, since the error is read without a check.
    EXPECT_EQ(r.error().Is(ErrInvalidFreeDutyRecord()), c.want != "truncated canonical value");
  }
}

TEST(RecoveryProofAdvanceTest, Table) {
  // Eight bytes and then four, big-endian, with no length or version, so a record is 12 bytes.
  // Shorter input is a truncation; longer input is reported with the free-duty text.
  EXPECT_EQ(EncodeRecoveryProofAdvance(0, 0), core::Bytes(12, 0));
  const core::Bytes b = EncodeRecoveryProofAdvance(0x0102030405060708, 0x0A0B0C0D);
  EXPECT_EQ(b, (core::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_EQ(*DecodeRecoveryProofAdvance(b), (RecoveryProofAdvance{0x0102030405060708, 0x0A0B0C0D}));
  EXPECT_EQ(ErrText(DecodeRecoveryProofAdvance(core::Bytes(11, 0))), "truncated canonical value");
  EXPECT_EQ(ErrText(DecodeRecoveryProofAdvance(core::Bytes(13, 0))),
            "invalid free-duty record: trailing bytes");
  EXPECT_EQ(ErrText(DecodeRecoveryProofAdvance({})), "truncated canonical value");
}

}  // namespace
}  // namespace zelk::storage
