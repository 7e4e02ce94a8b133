// Byte-exact encodings of the storage records.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/hex.h"
#include "platform/core/bigint.h"
#include "proto/tests/message_test_util.h"
#include "proto/zelk/storage/events.zpb.h"
#include "proto/zelk/storage/genesis.zpb.h"
#include "proto/zelk/storage/storage.zpb.h"

namespace zelk::storage {
namespace {

// Compares the exact hex that the storage records encode to, and in some tests reads the bytes
// back. Encode is another name for the shared test helper, while Repeat and Filled build matching
// long values: Filled makes the member's bytes and Repeat the hex expected for them. The expected
// strings pin field order, length prefixes and which empty members are written, so a change in any
// of these fails here. Plain members that are zero or empty leave no bytes, whereas big integers
// are written as the text "0".
const auto& Encode = proto::testing::EncodedHex;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

core::Bytes Filled(size_t n, uint8_t v) { return core::Bytes(n, v); }

TEST(StorageEncodingTest, RecordsEncodeByteForByte) {
  SegmentPlan size_one;
  size_one.Size_ = 1;
  SegmentPlan plan_4096;
  plan_4096.Size_ = 4096;
  plan_4096.Root = Filled(32, 0xab);
  ShardCommit hash_only;
  hash_only.ShardHash = Filled(32, 0x11);
  IntentInfoView finalized;
  finalized.FinalizedAtHeight = 5;
  IntentInfoView negative;
  negative.ExpiresAtUnix = -1;
  ProofSubmission empty_path;
  // One path without nodes still takes an entry, 6a 00, because the sequence has an element.
  empty_path.MerklePaths.emplace_back();
  ProofSubmission indices;
  // 300 needs two varint bytes, ac 02 (44 + 2 * 128), so the packed block is 3 bytes long.
  indices.LeafIndices = {5, 300};
  Tokenomics empty_tokenomics;

  struct Case {
    const char* name;
    // A reference avoids slicing the message to its base. Temporaries such as SegmentPlan() live
    // as long as the array because braces initialize the aggregate directly; a constructor added
    // to Case would leave these references dangling.
    const proto::Message& msg;
    std::string hex;
  } cases[] = {
      {"empty SegmentPlan", SegmentPlan(), ""},
      {"SegmentPlan size 1", size_one, "0801"},
      {"SegmentPlan 4096 with root", plan_4096,
       "08802012"
       "20" +
           Repeat("ab", 32)},
      {"ShardCommit hash only", hash_only, "2220" + Repeat("11", 32)},
      {"empty Encryption", Encryption(), ""},
      {"empty IntentInfoView writes both fees", IntentInfoView(), "6201306a0130"},
      {"IntentInfoView finalized at 5", finalized, "6201306a0130800105"},
      {"negative int64 is ten bytes", negative,
       "48" + Repeat("ff", 9) +
           "01"
           "6201306a0130"},
      {"empty MerklePath", MerklePath(), ""},
      {"empty path inside a proof", empty_path, "6a00"},
      {"packed leaf indices", indices, "520305ac02"},
      {"empty StorageChanged", StorageChanged(), "2a0130"},
      {"empty Tokenomics", empty_tokenomics,
       "1201301a0130220130"
       "2a0130320130"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.msg), c.hex);
  }
}

// The 13 fees of an empty ServiceFees: fields 1 to 13, each "0".
std::string EmptyServiceFeesHex() {
  std::string out;
  for (int field = 1; field <= 13; ++field) {
    // Field 1 gives 0a and field 13 gives 6a, so two hex digits are enough. From field 16 on a tag
    // takes two bytes and this would break. The final 0 ends the C string.
    const char tag[3] = {"0123456789abcdef"[(field << 3 | 2) >> 4],
                         "0123456789abcdef"[(field << 3 | 2) & 15], 0};
    out += std::string(tag) + "0130";
  }
  return out;
}

TEST(StorageEncodingTest, EmptyParamsIsSeventyEightBytes) {
  const std::string fees = EmptyServiceFeesHex();
  // Thirteen fees of 3 bytes make 39 bytes, the 27 in the length prefix 8a 01 27 below.
  ASSERT_EQ(fees.size(), 39u * 2);
  const std::string want =
      "0a0130"
      "120130"
      "320130"
      "3a0130"
      "8a0127" +
      fees +
      "92010130"
      "da010130"
      "e2010130"
      "c2030130"
      "f2040130"
      "fa040130";
  Params p;
  EXPECT_EQ(Encode(p), want);
  // Size counts bytes, not hex digits: 4 * 3 for the low fields, 3 + 39 for the fees and 6 * 4 for
  // the fields with two-byte tags make 78.
  EXPECT_EQ(p.Size(), 78u);

  // Decoding the empty input leaves every big integer absent; the encoding writes them as zero
  // and reading that back gives held zeros.
  Params decoded;
  ASSERT_TRUE(decoded.Unmarshal({}).has_value());
  EXPECT_FALSE(decoded.ProofReward.has_value());
  EXPECT_FALSE(decoded.ServiceFees.Transfer.has_value());
  auto bytes = decoded.Marshal().value();
  EXPECT_EQ(core::HexEncode(bytes), want);
  Params again;
  ASSERT_TRUE(again.Unmarshal(bytes).has_value());
  ASSERT_TRUE(again.ProofReward.has_value());
  EXPECT_EQ(*again.ProofReward, 0);
  ASSERT_TRUE(again.ServiceFees.AppendRecord.has_value());
}

TEST(StorageEncodingTest, GenesisWithoutTokenomicsIsItsParamsAlone) {
  GenesisState g;
  const std::string params = Encode(Params());
  // 4e is 78, the length of an empty Params.
  EXPECT_EQ(Encode(g), "0a4e" + params);

  // Presence alone decides whether the record is written: with nothing set it still adds 0f = 15
  // bytes, five zeros of 3 bytes each.
  g.Tokenomics.Emplace();
  EXPECT_EQ(Encode(g), "0a4e" + params +
                           "120f"
                           "1201301a0130220130"
                           "2a0130320130");
}

TEST(StorageEncodingTest, EmptyGatewayEndpointIsStillWritten) {
  Params p;
  p.GatewayEndpoints = {"", "a"};
  const std::string hex = Encode(p);
  // Searches for a part only, since the fees of Params surround the endpoints.
  EXPECT_NE(hex.find("9a04009a040161"), std::string::npos) << hex;
  Params back;
  ASSERT_TRUE(back.Unmarshal(p.Marshal().value()).has_value());
  EXPECT_EQ(back.GatewayEndpoints, (std::vector<std::string>{"", "a"}));
}

TEST(StorageEncodingTest, DetailHasFixedWidthFieldsOnly) {
  StorageChangedDetail d;
  d.Operation = "expireChallenge";
  d.SubjectId = Filled(32, 1);
  d.IntentId = Filled(32, 2);
  d.MinerId = Filled(32, 3);
  // Thirty-two zero bytes are not an empty value, so the member is written in full.
  d.Amount = Filled(32, 0);
  const std::string hex = Encode(d);
  const std::string want = "0a0f" + core::HexEncode(core::ToBytes("expireChallenge")) + "1220" +
                           Repeat("01", 32) + "1a20" + Repeat("02", 32) + "2220" +
                           Repeat("03", 32) + "3220" + Repeat("00", 32);
  EXPECT_EQ(hex, want);
}

TEST(StorageEncodingTest, BigIntegersWriteDecimalText) {
  IntentInfoView v;
  // The length prefix counts characters: 19 digits give 13 in hex, and the minus sign makes -42
  // three long.
  v.LockedFee = core::BigInt("1000000000000000000");
  v.PaidFee = core::BigInt(-42);
  EXPECT_EQ(Encode(v), "6213" + core::HexEncode(core::ToBytes("1000000000000000000")) + "6a03" +
                           core::HexEncode(core::ToBytes("-42")));
}

}  // namespace
}  // namespace zelk::storage
