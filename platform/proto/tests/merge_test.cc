// Decoding into current contents: a repeated scalar, text or amount replaces, sequences append,
// records merge; UnmarshalFresh starts from zero; XXX_Merge merges one message into another.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/proto/tests/decode_test_util.h"
#include "proto/zelk/gentest/kinds.zpb.h"

namespace zelk::proto {
namespace {

using testing::FromHex;

TEST(MergeTest, LaterOccurrencesReplaceAppendOrMerge) {
  gentest::Kinds m;
  ASSERT_TRUE(m.Unmarshal(FromHex("0801"          // i32 1
                                  "7a0161"        // text "a"
                                  "8a010137"      // amount 7
                                  "9201021003"    // held: weight -2 (sint32 3)
                                  "a8010a"        // r_i32 10, unpacked
                                  "0802"          // i32 2
                                  "7a0162"        // text "b"
                                  "8a010138"      // amount 8
                                  "9201030a0178"  // held: label "x"
                                  "aa01020b0c"))  // r_i32 11 12, packed
                  .has_value());
  EXPECT_EQ(m.I32, 2);
  EXPECT_EQ(m.Text, "b");
  EXPECT_EQ(*m.Amount, 8);
  EXPECT_EQ(m.Held.Weight, -2);
  EXPECT_EQ(m.Held.Label, "x");
  EXPECT_EQ(m.RI32, (std::vector<int32_t>{10, 11, 12}));
}

TEST(MergeTest, NullableRecordsAppearWhenMetAndMerge) {
  gentest::Kinds m;
  ASSERT_TRUE(m.Unmarshal(FromHex("9a0100")).has_value());
  ASSERT_TRUE(m.Maybe);
  EXPECT_EQ(*m.Maybe, gentest::Leaf());
  ASSERT_TRUE(m.Unmarshal(FromHex("9a01030a01619a01021004")).has_value());
  EXPECT_EQ(m.Maybe->Label, "a");
  EXPECT_EQ(m.Maybe->Weight, 2);
  // A present record without fields is still written.
  gentest::Kinds empty_maybe;
  empty_maybe.Maybe.Emplace();
  EXPECT_NE(core::HexEncode(empty_maybe.Marshal().value()).find("9a0100"), std::string::npos);
}

TEST(MergeTest, BytesAndAmountsOnEmptyPayloads) {
  gentest::Kinds m;
  ASSERT_TRUE(m.Unmarshal(FromHex("820100")).has_value());  // blob of length 0
  EXPECT_TRUE(m.Blob.empty());
  ASSERT_TRUE(m.Unmarshal(FromHex("8a010135")).has_value());
  ASSERT_TRUE(m.Unmarshal(FromHex("8a0100")).has_value());  // leaves the amount as it was
  EXPECT_EQ(*m.Amount, 5);
  gentest::Kinds fresh;
  ASSERT_TRUE(fresh.Unmarshal(FromHex("8a0100")).has_value());
  EXPECT_FALSE(fresh.Amount.has_value());
  // Sequences of bytes and records keep empty elements in their place.
  gentest::Kinds seq;
  ASSERT_TRUE(seq.Unmarshal(FromHex("e20100e20101aaea0100ea01030a0161")).has_value());
  EXPECT_EQ(seq.RBlob, (std::vector<core::Bytes>{{}, {0xaa}}));
  ASSERT_EQ(seq.RLeaf.size(), 2u);
  EXPECT_EQ(seq.RLeaf[0], gentest::Leaf());
  EXPECT_EQ(seq.RLeaf[1].Label, "a");
}

TEST(MergeTest, DecodingKeepsWhatTheInputLacksUnlessFresh) {
  gentest::Leaf m;
  m.Label = "x";
  m.Weight = 9;
  ASSERT_TRUE(m.Unmarshal({}).has_value());
  EXPECT_EQ(m.Label, "x");
  ASSERT_TRUE(m.Unmarshal(FromHex("1003")).has_value());
  EXPECT_EQ(m.Label, "x");
  EXPECT_EQ(m.Weight, -2);
  ASSERT_TRUE(UnmarshalFresh(m, FromHex("0a0162")).has_value());
  EXPECT_EQ(m.Label, "b");
  EXPECT_EQ(m.Weight, 0);
}

TEST(MergeTest, XxxMergeWritesWhatTheSourceSets) {
  gentest::Kinds dst;
  dst.I32 = 1;
  dst.Text = "keep";
  dst.RText = {"a"};
  dst.Held.Label = "held";
  gentest::Kinds src;
  src.I32 = 2;
  src.RText = {"b"};
  src.Held.Weight = 4;
  ASSERT_TRUE(dst.XXX_Merge(src).has_value());
  EXPECT_EQ(dst.I32, 2);
  EXPECT_EQ(dst.Text, "keep");  // zero values are not written, so they do not replace
  EXPECT_EQ(dst.RText, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(dst.Held.Label, "held");
  EXPECT_EQ(dst.Held.Weight, 4);
}

}  // namespace
}  // namespace zelk::proto
