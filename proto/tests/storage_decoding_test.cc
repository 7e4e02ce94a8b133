// Decoding of the storage records: errors that name their records and members, embedded
// records that merge, packed blocks and reserved numbers. The rules themselves are tested on the
// generator's schema in platform/proto/tests.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/bigint.h"
#include "proto/tests/message_test_util.h"
#include "proto/zelk/storage/events.zpb.h"
#include "proto/zelk/storage/genesis.zpb.h"
#include "proto/zelk/storage/storage.zpb.h"

namespace zelk::storage {
namespace {

using proto::testing::Hex;

// Feeds wire bytes, spelled as hex, to the Unmarshal of storage records and checks either the
// exact error text or the members that result. DecodeError reduces a result to one string, "ok" or
// the error's text, so failures compare as plain strings; cases that must succeed call Unmarshal
// directly and then read the members. The tests share no messages, so their order does not matter.
// A tag in the hex is a varint holding the field number times 8 plus the wire type.
std::string DecodeError(proto::Message& m, const std::string& hex) {
  auto st = m.Unmarshal(Hex(hex));
  return st.has_value() ? "ok" : st.error().Text();
}

// The end group check comes before the member's own wire type check: 0c is field 1 with wire type
// 4, yet the text names the record and not Size_. 1c, field 3, gives the same text.
TEST(StorageDecodingTest, ErrorTable) {
  struct Case {
    const char* name;
    std::string hex;
    const char* err;
  } cases[] = {
      {"tag 0", "00", "proto: SegmentPlan: illegal tag 0 (wire type 0)"},
      {"end group", "0c", "proto: SegmentPlan: wiretype end group for non-group"},
      {"wrong wire type", "0a00", "proto: wrong wireType = 2 for field Size_"},
      {"wrong wire type on bytes", "1000", "proto: wrong wireType = 0 for field Root"},
      {"unknown end group alone", "1c", "proto: SegmentPlan: wiretype end group for non-group"},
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
  // The tag 88 01 is 8 + 1 * 128 = 136, so field 17 with wire type 0.
  EXPECT_EQ(DecodeError(p,
                        "8801"
                        "00"),
            "proto: wrong wireType = 0 for field ServiceFees");
  EXPECT_EQ(DecodeError(p, "aa0200"),
            "proto: wrong wireType = 2 for field RewardCapacityBytesPerOst");
  // The embedded record's own errors come back unchanged.
  EXPECT_EQ(DecodeError(p, "8a01016c"), "proto: ServiceFees: wiretype end group for non-group");
  // The payload 68 00 is field 13 with wire type 0, so the text names the inner member and not
  // ServiceFees.
  EXPECT_EQ(DecodeError(p, "8a01026800"), "proto: wrong wireType = 0 for field AppendRecord");
  ProofSubmission s;
  EXPECT_EQ(DecodeError(s, "6000"), "proto: wrong wireType = 0 for field LeafPayloadsBase64");
  // 55 is field 10 with wire type 5. The member takes wire types 0 and 2 but not a fixed32.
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
  // Nine ff bytes give 63 one bits and the closing 01 sets bit 63; 2^64 - 1 reads as -1 in a
  // signed 64-bit member.
  ASSERT_TRUE(i.Unmarshal(Hex("48"
                              "ffffffffffffffffff01"))
                  .has_value());
  EXPECT_EQ(i.ExpiresAtUnix, -1);
  ASSERT_TRUE(i.Unmarshal(Hex("800105")).has_value());  // field 16 has a two-byte tag
  EXPECT_EQ(i.FinalizedAtHeight, 5u);
}

TEST(StorageDecodingTest, ReservedNumbersOfParamsAreSkipped) {
  Params p;
  // The tags are fields 13, 38 and 39 as varints. Comparing encodings shows that they set no
  // member and are not kept for writing back.
  ASSERT_TRUE(p.Unmarshal(Hex("6807"
                              "b00201"
                              "b80201"))
                  .has_value());
  Params empty;
  EXPECT_EQ(p.Marshal().value(), empty.Marshal().value());
}

TEST(StorageDecodingTest, EmbeddedRecordsMerge) {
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
  // Params arrives twice, first with field 3 = 5, then with field 4 = 1. Both values must survive,
  // so the second occurrence may not reset the first.
  ASSERT_TRUE(g.Unmarshal(Hex("0a02"
                              "1805"
                              "0a02"
                              "2001"))
                  .has_value());
  EXPECT_EQ(g.Params.EpochChallenges, 5u);
  EXPECT_EQ(g.Params.MinIntentSize, 1);
  EXPECT_FALSE(g.Tokenomics);
}

TEST(StorageDecodingTest, PackedAndSingleLeafIndicesMix) {
  ProofSubmission s;
  // Field 10 comes as a block (52), a single varint (50) and a block again; the values keep their
  // input order.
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
  // 6a 00 is a path of length zero, and 6a 03 holds one node, the byte 99.
  ASSERT_TRUE(w.Unmarshal(Hex("6a00"
                              "6a03"
                              "0a0199"))
                  .has_value());
  ASSERT_EQ(w.MerklePaths.size(), 2u);
  EXPECT_TRUE(w.MerklePaths[0].Nodes.empty());
  EXPECT_EQ(w.MerklePaths[1].Nodes, (std::vector<core::Bytes>{{0x99}}));
}

}  // namespace
}  // namespace zelk::storage
