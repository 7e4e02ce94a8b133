// Decoding rules of the storage records: errors, merges, packed blocks, unknown fields and
// big-integer text.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/hex.h"
#include "platform/proto/errors.h"
#include "proto/tests/message_test_util.h"
#include "proto/zelk/storage/events.zpb.h"
#include "proto/zelk/storage/genesis.zpb.h"
#include "proto/zelk/storage/storage.zpb.h"

namespace zelk::storage {
namespace {

using proto::testing::Hex;

std::string DecodeError(proto::Message& m, const std::string& hex) {
  auto st = m.Unmarshal(Hex(hex));
  return st.has_value() ? "ok" : st.error().Text();
}

TEST(StorageDecodingTest, ErrorTable) {
  struct Case {
    const char* name;
    std::string hex;
    const char* err;
  } cases[] = {
      {"tag 0", "00", "proto: SegmentPlan: illegal tag 0 (wire type 0)"},
      {"end group", "0c", "proto: SegmentPlan: wiretype end group for non-group"},
      {"end group before field number", "04",
       "proto: SegmentPlan: wiretype end group for non-group"},
      {"wrong wire type", "0a00", "proto: wrong wireType = 2 for field Size_"},
      {"wrong wire type on bytes", "1000", "proto: wrong wireType = 0 for field Root"},
      {"eleven-byte varint", "08ffffffffffffffffffff01", "proto: integer overflow"},
      {"tenth byte still continues at end", "08ffffffffffffffffffff", "proto: integer overflow"},
      {"truncated varint", "0880", "unexpected EOF"},
      {"truncated tag", "80", "unexpected EOF"},
      {"length past input", "1205aabb", "unexpected EOF"},
      {"length 2^63",
       "12808080808080808080"
       "01",
       "proto: negative length found during unmarshaling"},
      {"length 2^63-1 overflows end", "12ffffffffffffffff7f",
       "proto: negative length found during unmarshaling"},
      {"unknown fixed64 short", "19010203", "unexpected EOF"},
      {"unknown wire type 6", "1e", "proto: illegal wireType 6"},
      {"unknown wire type 7", "1f", "proto: illegal wireType 7"},
      {"unknown end group alone", "1c", "proto: SegmentPlan: wiretype end group for non-group"},
      {"unknown group unterminated", "1b0801", "unexpected EOF"},
      {"unknown length past input", "1a05", "unexpected EOF"},
      {"negative field number", "f8ffffff7f", "proto: SegmentPlan: illegal tag -1 (wire type 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentPlan m;
    EXPECT_EQ(DecodeError(m, c.hex), c.err);
  }
}

TEST(StorageDecodingTest, ErrorsNameTheMessageAndField) {
  Params p;
  EXPECT_EQ(DecodeError(p, "0c"), "proto: Params: wiretype end group for non-group");
  EXPECT_EQ(DecodeError(p, "00"), "proto: Params: illegal tag 0 (wire type 0)");
  EXPECT_EQ(DecodeError(p,
                        "8801"
                        "00"),
            "proto: wrong wireType = 0 for field ServiceFees");
  EXPECT_EQ(DecodeError(p, "aa0200"),
            "proto: wrong wireType = 2 for field RewardCapacityBytesPerOst");
  // The embedded record's own errors come back unchanged.
  EXPECT_EQ(DecodeError(p, "8a01016c"), "proto: ServiceFees: wiretype end group for non-group");
  EXPECT_EQ(DecodeError(p, "8a01026800"), "proto: wrong wireType = 0 for field AppendRecord");
  ProofSubmission s;
  EXPECT_EQ(DecodeError(s, "6000"), "proto: wrong wireType = 0 for field LeafPayloadsBase64");
  EXPECT_EQ(DecodeError(s, "5500000000"), "proto: wrong wireType = 5 for field LeafIndices");
}

TEST(StorageDecodingTest, ScalarReadingRules) {
  SegmentPlan m;
  ASSERT_TRUE(m.Unmarshal(Hex("088080808010")).has_value());  // 2^32 keeps its low 32 bits
  EXPECT_EQ(m.Size_, 0u);
  CommitSummaryView v;
  ASSERT_TRUE(v.Unmarshal(Hex("2802")).has_value());  // bool from varint 2
  EXPECT_TRUE(v.CoverageReady);
  IntentInfoView i;
  ASSERT_TRUE(i.Unmarshal(Hex("48"
                              "ffffffffffffffffff01"))
                  .has_value());
  EXPECT_EQ(i.ExpiresAtUnix, -1);
  ASSERT_TRUE(i.Unmarshal(Hex("800105")).has_value());  // field 16 has a two-byte tag
  EXPECT_EQ(i.FinalizedAtHeight, 5u);
}

TEST(StorageDecodingTest, UnknownFieldsAreSkippedAndDropped) {
  struct Case {
    const char* name;
    std::string unknown;
  } cases[] = {
      {"varint", "1801"},
      {"fixed64", "190102030405060708"},
      {"length-delimited", "1a03aabbcc"},
      {"group with nested group",
       "1b"
       "0801"
       "23"
       "1001"
       "24"
       "1c"},
      {"fixed32", "1d01020304"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentPlan m;
    ASSERT_TRUE(m.Unmarshal(Hex("0801" + c.unknown + "1201ff")).has_value());
    EXPECT_EQ(m.Size_, 1u);
    EXPECT_EQ(m.Root, core::Bytes{0xff});
    EXPECT_EQ(core::HexEncode(m.Marshal().value()), "08011201ff");
  }
  // The reserved numbers of Params are undefined fields too.
  Params p;
  ASSERT_TRUE(p.Unmarshal(Hex("6807"
                              "b00201"
                              "b80201"))
                  .has_value());
  Params empty;
  EXPECT_EQ(p.Marshal().value(), empty.Marshal().value());
}

TEST(StorageDecodingTest, RepeatedOccurrencesReplaceAppendOrMerge) {
  // Scalars, bytes and big integers: the second occurrence replaces the first.
  SegmentPlan plan;
  ASSERT_TRUE(plan.Unmarshal(Hex("0801"
                                 "1201aa"
                                 "0802"
                                 "1202bbcc"))
                  .has_value());
  EXPECT_EQ(plan.Size_, 2u);
  EXPECT_EQ(plan.Root, (core::Bytes{0xbb, 0xcc}));
  IntentInfoView view;
  ASSERT_TRUE(view.Unmarshal(Hex("620137"
                                 "620138"))
                  .has_value());
  EXPECT_EQ(*view.LockedFee, 8);
  // An empty big-integer payload leaves the value as it was.
  ASSERT_TRUE(view.Unmarshal(Hex("6200")).has_value());
  EXPECT_EQ(*view.LockedFee, 8);

  // Embedded non-nullable records merge: scalars replace, sequences append.
  Params p;
  ASSERT_TRUE(p.Unmarshal(Hex("8a0103"
                              "0a0131"
                              "8a0103"
                              "120132"
                              "9a040161"
                              "9a040162"))
                  .has_value());
  EXPECT_EQ(*p.ServiceFees.Transfer, 1);
  EXPECT_EQ(*p.ServiceFees.CreateIntent, 2);
  EXPECT_EQ(p.GatewayEndpoints, (std::vector<std::string>{"a", "b"}));
  GenesisState g;
  ASSERT_TRUE(g.Unmarshal(Hex("0a02"
                              "1805"
                              "0a02"
                              "2001"))
                  .has_value());
  EXPECT_EQ(g.Params.EpochChallenges, 5u);
  EXPECT_EQ(g.Params.MinIntentSize, 1);
  EXPECT_FALSE(g.Tokenomics);

  // Decoding into a message that holds values keeps fields the input lacks.
  ProofSubmission s;
  s.ShardSize = 9;
  s.LeafHashes = {core::Bytes{1}};
  ASSERT_TRUE(s.Unmarshal(Hex("5a0102"
                              "4801"))
                  .has_value());
  EXPECT_EQ(s.ShardSize, 9u);
  EXPECT_EQ(s.LeafSize, 1u);
  EXPECT_EQ(s.LeafHashes, (std::vector<core::Bytes>{{1}, {2}}));
}

TEST(StorageDecodingTest, NullableRecordsAppearWhenMet) {
  GenesisState g;
  ASSERT_TRUE(g.Unmarshal(Hex("1200")).has_value());
  ASSERT_TRUE(g.Tokenomics);
  EXPECT_FALSE(g.Tokenomics->StoragePool.has_value());
  ASSERT_TRUE(g.Unmarshal(Hex("1203"
                              "120135"))
                  .has_value());
  EXPECT_EQ(*g.Tokenomics->StoragePool, 5);
}

TEST(StorageDecodingTest, PackedAndSingleLeafIndicesMix) {
  ProofSubmission s;
  ASSERT_TRUE(s.Unmarshal(Hex("52020102"
                              "5003"
                              "520104"))
                  .has_value());
  EXPECT_EQ(s.LeafIndices, (std::vector<uint32_t>{1, 2, 3, 4}));
  // A varint that does not end within its block fails, even when later input would end it.
  ProofSubmission t;
  EXPECT_EQ(DecodeError(t,
                        "520180"
                        "01"),
            "unexpected EOF");
  EXPECT_EQ(DecodeError(t,
                        "5a00"
                        "5800"),
            "proto: wrong wireType = 0 for field LeafHashes");
  // A path without nodes keeps its place in the sequence.
  ProofSubmission w;
  ASSERT_TRUE(w.Unmarshal(Hex("6a00"
                              "6a03"
                              "0a0199"))
                  .has_value());
  ASSERT_EQ(w.MerklePaths.size(), 2u);
  EXPECT_TRUE(w.MerklePaths[0].Nodes.empty());
  EXPECT_EQ(w.MerklePaths[1].Nodes, (std::vector<core::Bytes>{{0x99}}));
}

TEST(StorageDecodingTest, BigIntegerTextTable) {
  struct Case {
    const char* text;
    const char* want;  // decimal value, or the error text
  } cases[] = {
      {"0x10", "16"},
      {"010", "8"},
      {"0b11", "3"},
      {"1_000", "1000"},
      {"+7", "7"},
      {"-0", "0"},
      {" 1", "math/big: cannot unmarshal \" 1\" into a *big.Int"},
      {"1.0", "math/big: cannot unmarshal \"1.0\" into a *big.Int"},
      {"1e3", "math/big: cannot unmarshal \"1e3\" into a *big.Int"},
      {"_1", "math/big: cannot unmarshal \"_1\" into a *big.Int"},
      {"1_", "math/big: cannot unmarshal \"1_\" into a *big.Int"},
      {"1__0", "math/big: cannot unmarshal \"1__0\" into a *big.Int"},
      {"08", "math/big: cannot unmarshal \"08\" into a *big.Int"},
      {"1\n", "math/big: cannot unmarshal \"1\\n\" into a *big.Int"},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639935",
       "115792089237316195423570985008687907853269984665640564039457584007913129639935"},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639936",
       "integer out of range; got: 257, max: 256"},
      {"-115792089237316195423570985008687907853269984665640564039457584007913129639936",
       "integer out of range; got: 257, max: 256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    core::Bytes input = {0x12};  // min_miner_stake of Params
    input.push_back(static_cast<uint8_t>(text.size()));
    input.insert(input.end(), text.begin(), text.end());
    Params p;
    auto st = p.Unmarshal(input);
    if (st.has_value()) {
      ASSERT_TRUE(p.MinMinerStake.has_value());
      EXPECT_EQ(core::ToDecimal(*p.MinMinerStake), c.want);
    } else {
      EXPECT_EQ(st.error().Text(), c.want);
    }
  }
}

TEST(StorageDecodingTest, EndOfInputIsRecognisable) {
  SegmentPlan m;
  auto st = m.Unmarshal(Hex("0880"));
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(proto::kErrUnexpectedEof));
  auto st2 = m.Unmarshal(Hex("12ffffffffffffffffff01"));
  ASSERT_FALSE(st2.has_value());
  EXPECT_TRUE(st2.error().Is(proto::kErrInvalidLength));
}

}  // namespace
}  // namespace zelk::storage
