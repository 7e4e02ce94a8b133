/*
 * Tests the epoch ID parser and the codecs for epoch state, mining budget, distribution and
 * weight. State and distribution values hold an epoch ID next to its number and must agree with
 * it, so parser faults surface through those codecs under their own error text. The tests compare
 * that text and also use Is to fix which base error a caller can match. Amounts are optional
 * 128-bit integers: where a codec accepts an unset one, it comes back as a set zero.
 */
#include "x/storage/types/records/state_epoch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/core/strconv.h"
#include "x/storage/types/records/epoch_id.h"
#include "x/storage/types/records/state_epoch_budget.h"
#include "x/storage/types/records/state_epoch_distribution.h"
#include "x/storage/types/records/state_epoch_weight.h"
#include "x/storage/types/records/tests/record_test_util.h"

namespace zelk::storage {
namespace {

using testing::ErrText;
using testing::Pow2;
using testing::Rand;

// Base text shared by the parser and the distribution codec; the tables hold only the detail that
// follows it.
constexpr std::string_view kDist = "invalid epoch distribution: ";

TEST(EpochIDTest, ParseTable) {
  // A valid id is "epoch_" and a decimal number from 1 to 2^64 - 1. Zero, a leading zero and a
  // missing number all count as not canonical. The bytes D9 A1 encode an Arabic-Indic digit,
  // refused because only ASCII digits are accepted.
  struct Case {
    std::string id;
    uint64_t number;    // when valid
    std::string fault;  // "" for valid
  } cases[] = {
      {"epoch_1", 1, ""},
      {"epoch_10", 10, ""},
      {"epoch_18446744073709551615", UINT64_MAX, ""},
      {"epoch_18446744073709551616", 0, "is out of range"},
      {"epoch_99999999999999999999", 0, "is out of range"},
      {"epoch_0", 0, "is not canonical"},
      {"epoch_01", 0, "is not canonical"},
      {"epoch_", 0, "is not canonical"},
      {"epoch_+1", 0, "contains a non-decimal digit"},
      {"epoch_1a", 0, "contains a non-decimal digit"},
      {"epoch_ 1", 0, "contains a non-decimal digit"},
      {"epoch_1\xD9\xA1", 0, "contains a non-decimal digit"},
      {"Epoch_1", 0, "must start with \"epoch_\""},
      {"epoch1", 0, "must start with \"epoch_\""},
      {"", 0, "must start with \"epoch_\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = ParseEpochID(c.id);
    if (c.fault.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(*r, c.number);
      // Formatting the number must give back the same id, so each number has one accepted
      // spelling.
      EXPECT_EQ(EpochIDText(c.number), c.id);
      continue;
    }
    EXPECT_EQ(ErrText(r), std::string(kDist) + "epoch ID " + core::Quote(c.id) + " " + c.fault);
    EXPECT_TRUE(r.error().Is(ErrInvalidEpochDistribution()));
  }
  // The message quotes the id, so the newline appears as an escape instead of breaking the text.
  EXPECT_EQ(ErrText(ParseEpochID("epoch_1\n")),
            std::string(kDist) + "epoch ID \"epoch_1\\n\" contains a non-decimal digit");
}

TEST(EpochIDTest, Next) {
  // The number is incremented, not the text, so the id can grow by a digit. The largest uint64 has
  // no successor.
  EXPECT_EQ(*NextEpochID("epoch_9"), "epoch_10");
  EXPECT_EQ(*NextEpochID("epoch_1"), "epoch_2");
  EXPECT_EQ(ErrText(NextEpochID("epoch_18446744073709551615")),
            std::string(kDist) + "next epoch overflows uint64");
  EXPECT_EQ(ErrText(NextEpochID("epoch_0")),
            std::string(kDist) + "epoch ID \"epoch_0\" is not canonical");
}

TEST(EpochStateTest, Table) {
  // The width is 20 plus the id length: version 2, id length 2, index 8 and the last field 8. So
  // "epoch_1" gives 27, and the longest id, 6 + 20 = 26 bytes, gives 46. The -5 shows that the
  // last field may be negative.
  EpochState s{2, "epoch_1", 1, -5};
  auto b = EncodeEpochState(s);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->size(), 27u);
  EXPECT_EQ(*DecodeEpochState(*b), s);
  EpochState max{2, "epoch_18446744073709551615", UINT64_MAX, INT64_MAX};
  ASSERT_EQ(EncodeEpochState(max)->size(), 46u);
  EXPECT_EQ(*DecodeEpochState(*EncodeEpochState(max)), max);

  struct Case {
    EpochState state;
    std::string want;
  } cases[] = {
      {{1, "epoch_1", 1, 0}, "invalid epoch state: schema version 1, want 2"},
      {{2, "epoch_5", 4, 0}, "invalid epoch state: index 4, want epoch index 5"},
      {{2, "epoch_5", 0, 0}, "invalid epoch state: index 0, want epoch index 5"},
      {{2, "epoch_05", 5, 0},
       "invalid epoch state: invalid epoch distribution: epoch ID \"epoch_05\" is not canonical"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = EncodeEpochState(c.state);
    EXPECT_EQ(ErrText(r), c.want);
    EXPECT_TRUE(r.error().Is(ErrInvalidEpochState()));
    // The parser's fault is carried as text only: a caller can match the state error but not the
    // distribution error behind it.
    EXPECT_FALSE(r.error().Is(ErrInvalidEpochDistribution()));
  }

  core::Bytes v = *b;
  // The wanted width comes from the id length stored in the value: 20 + 7 = 27.
  v.push_back(0);
  EXPECT_EQ(ErrText(DecodeEpochState(v)),
            "invalid epoch state: width 28, want 27 for epoch ID length 7");
  EXPECT_EQ(ErrText(DecodeEpochState(core::Bytes(19, 0))),
            "invalid epoch state: width 19, want at least 20");
  v = *b;
  v[1] = 3;
  EXPECT_EQ(ErrText(DecodeEpochState(v)), "invalid epoch state: schema version 3, want 2");
  v = *b;
  // The id still says 1, so the decoder must repeat the encoder's cross-check between id and
  // index.
  v[18] = 2;  // Index, bytes 11 to 18 of this value, becomes 2
  EXPECT_EQ(ErrText(DecodeEpochState(v)), "invalid epoch state: index 2, want epoch index 1");
}

TEST(EpochMiningBudgetTest, Table) {
  const core::Bytes zero = *EncodeEpochMiningBudget(ZeroEpochMiningBudget());
  // Version in 2 bytes, a zero id length in 2, then two amounts of 16 bytes each, 36 in all.
  core::Bytes want = {0x00, 0x02, 0x00, 0x00};
  want.resize(36, 0);
  EXPECT_EQ(zero, want);
  auto back = DecodeEpochMiningBudget(zero);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, ZeroEpochMiningBudget());
  EXPECT_TRUE(back->Remaining.has_value());

  // The id is not parsed here, only its length is limited; its 15 bytes bring the width to 51.
  // 2^128 - 1 is the largest amount that fits.
  EpochMiningBudget b{"not an epoch id", Pow2(128) - 1, core::BigInt(7)};
  auto enc = EncodeEpochMiningBudget(b);
  ASSERT_TRUE(enc.has_value());
  EXPECT_EQ(enc->size(), 36u + 15);
  EXPECT_EQ(*DecodeEpochMiningBudget(*enc), b);
  // Unset amounts do not survive a round trip: they come back as zero.
  EpochMiningBudget unset{"epoch_1", std::nullopt, std::nullopt};
  EXPECT_EQ(*DecodeEpochMiningBudget(*EncodeEpochMiningBudget(unset)),
            (EpochMiningBudget{"epoch_1", core::BigInt(0), core::BigInt(0)}));

  // When both amounts are negative, remaining is reported first. An amount that is too large gives
  // the bare u128 error without the budget's base text, and 65536 is one more than a 16-bit length
  // can hold.
  struct Case {
    EpochMiningBudget budget;
    std::string want;
  } cases[] = {
      {{"", core::BigInt(-1), core::BigInt(-1)},
       "invalid epoch mining budget: remaining must not be negative"},
      {{"", core::BigInt(0), core::BigInt(-1)},
       "invalid epoch mining budget: distribution reserved must not be negative"},
      {{std::string(65536, 'e'), core::BigInt(0), core::BigInt(0)},
       "invalid epoch mining budget: epoch id length 65536 exceeds u16 length prefix"},
      {{"", Pow2(128), core::BigInt(0)}, "u128 overflow"},
      {{"", core::BigInt(0), Pow2(128)}, "u128 overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ErrText(EncodeEpochMiningBudget(c.budget)), c.want);
  }
  EXPECT_TRUE(EncodeEpochMiningBudget({"", Pow2(128), {}}).error().Is(ErrU128Overflow()));
  // 65535 bytes is the longest id accepted, and an unset amount must give the same bytes as a zero
  // one.
  EXPECT_EQ(*EncodeEpochMiningBudget({std::string(65535, 'e'), {}, {}}),
            *EncodeEpochMiningBudget({std::string(65535, 'e'), core::BigInt(0), {}}));

  EXPECT_EQ(ErrText(DecodeEpochMiningBudget(core::Bytes(35, 0))),
            "invalid epoch mining budget: width 35, want at least 36");
  core::Bytes v = zero;
  v[1] = 1;
  EXPECT_EQ(ErrText(DecodeEpochMiningBudget(v)),
            "invalid epoch mining budget: schema version 1, want 2");
  v = *enc;
  v.push_back(0);
  EXPECT_EQ(ErrText(DecodeEpochMiningBudget(v)),
            "invalid epoch mining budget: width 52, want 51 for epoch id length 15");
}

// A consistent baseline: the judge epoch is the number in the id, and the next id is its
// successor. A row that changes one of the three has to change the others to match, or it is
// refused.
EpochDistribution ValidDistribution() {
  EpochDistribution d;
  d.SchemaVersion = 2;
  d.Pass = 1;
  d.EpochID = "epoch_1";
  d.JudgeEpoch = 1;
  d.NextEpochID = "epoch_2";
  d.Amount = d.Distributed = d.TotalWeight = core::BigInt(0);
  d.Params = {0x18, 0x01};
  return d;
}

TEST(EpochDistributionTest, RulesTable) {
  struct Case {
    std::string name;
    std::function<void(EpochDistribution&)> change;
    std::string want;  // "" or "unset" for valid; otherwise the detail after the base text
    size_t width = 0;
  };
  // 107 fixed bytes plus both ids and the params give 107 + 7 + 7 + 1 = 122 for the smallest row.
  // Equality passes at the limits: distributed may equal amount, and miners may equal weighted.
  // The highest usable epoch is 2^64 - 2, since the next id must still fit in a uint64.
  const std::vector<Case> cases = {
      {"smallest", [](EpochDistribution& d) { d.Params = {1}; }, "", 122},
      {"limits met",
       [](EpochDistribution& d) {
         d.Pass = 3;
         d.EpochID = "epoch_18446744073709551614";
         d.JudgeEpoch = UINT64_MAX - 1;
         d.NextEpochID = "epoch_18446744073709551615";
         d.Amount = Pow2(128) - 1;
         d.Distributed = Pow2(128) - 1;
         d.TotalWeight = Pow2(128) - 1;
         d.Weighted = d.Miners = UINT64_MAX;
         d.BootBps = 10000;
         d.Cursor = UINT32_MAX;
         d.Now = INT64_MIN;
       },
       "", 107 + 26 + 26 + 2},
      {"schema 1", [](EpochDistribution& d) { d.SchemaVersion = 1; }, "schema version 1, want 2"},
      {"pass 0", [](EpochDistribution& d) { d.Pass = 0; }, "pass 0 outside 1..3"},
      {"pass 4", [](EpochDistribution& d) { d.Pass = 4; }, "pass 4 outside 1..3"},
      {"empty id", [](EpochDistribution& d) { d.EpochID.clear(); },
       "epoch ID \"\" must start with \"epoch_\""},
      {"last epoch has no successor",
       [](EpochDistribution& d) {
         d.EpochID = "epoch_18446744073709551615";
         d.JudgeEpoch = UINT64_MAX;
       },
       "next epoch overflows uint64"},
      {"wrong successor", [](EpochDistribution& d) { d.NextEpochID = "epoch_3"; },
       "next epoch \"epoch_3\", want \"epoch_2\""},
      {"wrong judge epoch", [](EpochDistribution& d) { d.JudgeEpoch = 2; },
       "judge epoch 2, want 1"},
      {"negative amount", [](EpochDistribution& d) { d.Amount = core::BigInt(-1); },
       "amount must not be negative"},
      {"negative distributed", [](EpochDistribution& d) { d.Distributed = core::BigInt(-1); },
       "distributed must not be negative"},
      {"negative total weight", [](EpochDistribution& d) { d.TotalWeight = core::BigInt(-1); },
       "total weight must not be negative"},
      {"amount 2^128", [](EpochDistribution& d) { d.Amount = Pow2(128); }, "amount u128 overflow"},
      {"total weight 2^128", [](EpochDistribution& d) { d.TotalWeight = Pow2(128); },
       "total weight u128 overflow"},
      {"distributed above amount",
       [](EpochDistribution& d) {
         d.Amount = core::BigInt(5);
         d.Distributed = core::BigInt(6);
       },
       "distributed 6 exceeds amount 5"},
      {"distributed above an unset amount",
       [](EpochDistribution& d) {
         // An unset amount counts as 0 when it is compared with distributed.
         d.Amount.reset();
         d.Distributed = core::BigInt(1);
       },
       "distributed 1 exceeds amount 0"},
      {"miners above weighted",
       [](EpochDistribution& d) {
         d.Weighted = 3;
         d.Miners = 4;
       },
       "miners 4 exceeds weighted 3"},
      {"boot bps 10001", [](EpochDistribution& d) { d.BootBps = 10001; },
       "boot bps 10001 exceeds 10000"},
      {"unset amounts are skipped",
       [](EpochDistribution& d) {
         d.Amount.reset();
         d.Distributed.reset();
         d.TotalWeight.reset();
         d.Params = {1};
       },
       "unset", 122},
      {"empty params", [](EpochDistribution& d) { d.Params.clear(); }, "frozen params are empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EpochDistribution d = ValidDistribution();
    c.change(d);
    auto encoded = EncodeEpochDistribution(d);
    if (c.want.empty() || c.want == "unset") {
      ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
      EXPECT_EQ(encoded->size(), c.width);
      auto decoded = DecodeEpochDistribution(*encoded);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
      // The decoder returns set zeros, so the expected value is changed to match before the
      // comparison.
      if (c.want == "unset") d.Amount = d.Distributed = d.TotalWeight = core::BigInt(0);
      EXPECT_EQ(*decoded, d);
      continue;
    }
    EXPECT_EQ(ErrText(encoded), std::string(kDist) + c.want);
    EXPECT_TRUE(encoded.error().Is(ErrInvalidEpochDistribution()));
  }
}

// The distribution error wraps the overflow, so a caller can match either one with Is. Other
// causes, such as a truncated value, are kept only as text.
TEST(EpochDistributionTest, OverflowIsBothErrors) {
  EpochDistribution d = ValidDistribution();
  d.Distributed = Pow2(200);
  auto r = EncodeEpochDistribution(d);
  EXPECT_EQ(ErrText(r), std::string(kDist) + "distributed u128 overflow");
  EXPECT_TRUE(r.error().Is(ErrInvalidEpochDistribution()));
  EXPECT_TRUE(r.error().Is(ErrU128Overflow()));
}

TEST(EpochDistributionTest, DecodeRefusals) {
  const core::Bytes good = *EncodeEpochDistribution(ValidDistribution());
  ASSERT_EQ(good.size(), 123u);
  EXPECT_EQ(ErrText(DecodeEpochDistribution(core::Bytes(106, 0))),
            std::string(kDist) + "width 106, want at least 107");
  core::Bytes v = good;
  v[1] = 7;
  EXPECT_EQ(ErrText(DecodeEpochDistribution(v)), std::string(kDist) + "schema version 7, want 2");
  v = good;
  v.push_back(0);
  EXPECT_EQ(ErrText(DecodeEpochDistribution(v)), std::string(kDist) + "trailing bytes");
  v = good;
  // The params come last and hold 2 bytes, so the third byte from the end is the low byte of their
  // length.
  v[v.size() - 3] = 3;  // Params length 3 with 2 bytes left
  auto r = DecodeEpochDistribution(v);
  EXPECT_EQ(ErrText(r), std::string(kDist) + "decode: truncated canonical value");
  EXPECT_FALSE(r.error().Is(ErrTruncatedCanonicalValue()));
  // 107 bytes with a valid pass and every length 0 read cleanly, then the empty id fails.
  core::Bytes empty(107, 0);
  empty[1] = 2;
  empty[2] = 1;
  EXPECT_EQ(ErrText(DecodeEpochDistribution(empty)),
            std::string(kDist) + "epoch ID \"\" must start with \"epoch_\"");
}

TEST(EpochDistributionTest, RoundTripRandom) {
  Rand r(115);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    EpochDistribution d = ValidDistribution();
    d.Pass = static_cast<uint8_t>(1 + r.Below(3));
    // Stays within 1 to 2^64 - 2, so the successor below cannot wrap to 0.
    d.JudgeEpoch = 1 + r.Below(UINT64_MAX - 1);
    d.EpochID = EpochIDText(d.JudgeEpoch);
    d.NextEpochID = EpochIDText(d.JudgeEpoch + 1);
    d.Amount = r.Amount128();
    // A right shift by 0 to 128 bits cannot exceed the amount, and 128 bits leave 0, so
    // distributed covers the whole allowed range.
    d.Distributed = *d.Amount >> r.Below(129);
    d.TotalWeight = r.Amount128();
    d.Cursor = r.Int<uint32_t>();
    d.Weighted = r.U64();
    d.Miners = r.Below(d.Weighted);
    d.BootBps = static_cast<uint32_t>(r.Below(10001));
    d.Params = r.Bytes(300);
    // Guarantees nonempty params, which the rules demand, whatever length was drawn.
    d.Params.push_back(1);
    d.Now = r.Int<int64_t>();
    d.StartedAtHeight = r.U64();
    auto encoded = EncodeEpochDistribution(d);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
    auto decoded = DecodeEpochDistribution(*encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    EXPECT_EQ(*decoded, d);
  }
}

TEST(EpochWeightTest, Table) {
  Rand r(1150);
  for (int i = 0; i < 100; ++i) {
    EpochWeight w;
    w.SchemaVersion = 2;
    w.MinerID = r.Int<uint32_t>();
    w.MinerAddress = r.Array<20>();
    w.Weight = r.Amount128();
    w.StoredBytes = r.U64();
    w.EffectiveBytes = r.Amount128();
    w.BootBytes = r.Amount128();
    w.BootWeightBytes = r.Amount128();
    w.CapacityCapBytes = r.Amount128();
    w.CapacityCapEnabled = r.Bool();
    w.CapacityCapApplied = r.Bool();
    auto e = EncodeEpochWeight(w);
    ASSERT_TRUE(e.has_value());
    // The width is fixed: version 2, miner id 4, address 20, stored bytes 8, five amounts of 16
    // and two flags make 116.
    ASSERT_EQ(e->size(), 116u);
    EXPECT_EQ(*DecodeEpochWeight(*e), w);
  }
  EpochWeight w;
  // The encoder replaces this version with 2, whereas the state and distribution encoders refuse a
  // wrong one. Applied is set without enabled to show that the two flags are stored independently.
  w.SchemaVersion = 7;
  w.CapacityCapApplied = true;
  const core::Bytes b = *EncodeEpochWeight(w);
  EXPECT_EQ(b[1], 2);
  EXPECT_EQ(b[114], 0);
  EXPECT_EQ(b[115], 1);
  auto back = DecodeEpochWeight(b);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->SchemaVersion, 2);
  // The weight was left unset and reads back as a set zero.
  EXPECT_EQ(*back->Weight, 0);

  for (size_t width : {0, 115, 117}) {
    core::Bytes v = b;
    // Cuts the value or appends a zero byte; only the exact width is accepted.
    v.resize(width);
    EXPECT_EQ(ErrText(DecodeEpochWeight(v)),
              "epoch weight width " + std::to_string(width) + ", want 116");
  }
  core::Bytes v = b;
  v[1] = 1;
  EXPECT_EQ(ErrText(DecodeEpochWeight(v)), "epoch weight schema version 1, want 2");
  v = b;
  // Both flags, at bytes 114 and 115, are strict: a value other than 0 or 1 is refused instead of
  // being read as true.
  v[114] = 2;
  EXPECT_EQ(ErrText(DecodeEpochWeight(v)), "canonical boolean must be 0 or 1");
  v = b;
  v[115] = 0xFF;
  EXPECT_EQ(ErrText(DecodeEpochWeight(v)), "canonical boolean must be 0 or 1");
  // A negative amount gets the same overflow error as one that is too large, whereas the budget
  // and distribution codecs have a separate message for it.
  w.CapacityCapBytes = core::BigInt(-1);
  EXPECT_EQ(ErrText(EncodeEpochWeight(w)), "u128 overflow");
  w.CapacityCapBytes = Pow2(128);
  EXPECT_EQ(ErrText(EncodeEpochWeight(w)), "u128 overflow");
}

}  // namespace
}  // namespace zelk::storage
