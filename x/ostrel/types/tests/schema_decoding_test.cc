// The moderation decoders on malformed, unusual and repeated input: error texts, merging and
// the decimal integer literal.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "proto/zelk/moderation/v1/ostrel.zpb.h"

namespace zelk::ostrel {
namespace {

using namespace moderation::v1;

core::Bytes Bytes(const std::string& hex) { return core::HexDecode(hex).value(); }
// Gives the hex of the text's bytes, so literals can be spliced into wire input: "12a" becomes
// 313261.
std::string HexText(const std::string& text) {
  return core::HexEncode(core::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// One refused input: make creates the target message, hex may contain spaces for grouping, and an
// empty error means that only the refusal is checked.
struct FailureCase {
  std::string name;
  std::function<std::unique_ptr<proto::Message>()> make;
  std::string hex;
  std::string error;
};

// Returns a factory instead of a message, so one table can mix message types and each case decodes
// into a new, empty object.
template <typename T>
std::function<std::unique_ptr<proto::Message>()> Fresh() {
  return [] { return std::make_unique<T>(); };
}

// 2^256 and 2^256 - 1 as decimal text, computed by Python: str(2**256), str(2**256 - 1).
const std::string k2Pow256 =
    "115792089237316195423570985008687907853269984665640564039457584007913129639936";
const std::string k2Pow256Minus1 =
    "115792089237316195423570985008687907853269984665640564039457584007913129639935";

TEST(ModerationDecodingTest, RefusedInputs) {
  // Key 0x12 is field 2 with a length. The number has 78 digits, so its length fits the single
  // byte 4e; from 128 on, a varint length would need two bytes.
  const std::string amount_2pow256 =
      "12" + core::HexEncode(core::Bytes{static_cast<uint8_t>(k2Pow256.size())}) + HexText(k2Pow256);
  // A key is the field number times 8 plus the wire type. So 04 is field 0 with type 4, and its
  // error shows that end group is tested before the illegal field number; 2e is field 5 with type
  // 6. 8080808040 encodes 2^34, which gives field 2^31 and turns negative as a signed 32-bit
  // number. 2b opens a group for field 5 that is never closed. The length 2^63 sets the sign bit
  // and so counts as negative, not as too long.
  const std::vector<FailureCase> cases = {
      {"end group key", Fresh<MsgFreeze>(), "04", "proto: MsgFreeze: wiretype end group for non-group"},
      {"key 0x00", Fresh<MsgFreeze>(), "00", "proto: MsgFreeze: illegal tag 0 (wire type 0)"},
      {"key 0x02", Fresh<MsgUpdateParams>(), "02",
       "proto: MsgUpdateParams: illegal tag 0 (wire type 2)"},
      {"field number 2^31", Fresh<MsgFreeze>(), "8080808040",
       "proto: MsgFreeze: illegal tag -2147483648 (wire type 0)"},
      {"input ends inside a group", Fresh<MsgFreeze>(), "2b0801", "unexpected EOF"},
      {"record end group", Fresh<ModerationRecord>(), "0c",
       "proto: ModerationRecord: wiretype end group for non-group"},
      {"intent_id as varint", Fresh<MsgFreeze>(), "1000", "proto: wrong wireType = 0 for field IntentId"},
      {"authority as varint", Fresh<MsgUpdateParams>(), "0800",
       "proto: wrong wireType = 0 for field Authority"},
      {"operators as varint", Fresh<MsgUpdateOperators>(), "1000",
       "proto: wrong wireType = 0 for field Operators"},
      {"query intent_id as varint", Fresh<QueryRecordRequest>(), "0800",
       "proto: wrong wireType = 0 for field IntentId"},
      {"resolved length-delimited", Fresh<MsgResolveReportsResponse>(), "0a00",
       "proto: wrong wireType = 2 for field Resolved"},
      {"amount as varint", Fresh<MsgDepositReportStake>(), "1000",
       "proto: wrong wireType = 0 for field Amount"},
      {"record pre_access_reason as varint", Fresh<ModerationRecord>(), "6800",
       "proto: wrong wireType = 0 for field PreAccessReason"},
      {"unknown wire type 6", Fresh<MsgFreeze>(), "2e", "proto: illegal wireType 6"},
      {"eleven-byte varint", Fresh<MsgFreeze>(), "20ffffffffffffffffffff01", "proto: integer overflow"},
      {"length past the end", Fresh<MsgFreeze>(), "1205aa", "unexpected EOF"},
      {"length 2^63", Fresh<MsgFreeze>(), "12808080808080808080 01",
       "proto: negative length found during unmarshaling"},
      {"amount 0x1g", Fresh<MsgDepositReportStake>(), "1203" + HexText("0x1g"), ""},
      {"amount 08", Fresh<MsgDepositReportStake>(), "1202" + HexText("08"), ""},
      {"amount 12a", Fresh<MsgDepositReportStake>(), "1203" + HexText("12a"), ""},
      {"amount 1.5", Fresh<MsgDepositReportStake>(), "1203" + HexText("1.5"), ""},
      {"amount 1__0", Fresh<MsgDepositReportStake>(), "1204" + HexText("1__0"), ""},
      {"amount 2^256", Fresh<MsgDepositReportStake>(), amount_2pow256,
       "integer out of range; got: 257, max: 256"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string hex = c.hex;
    // The spaces only group bytes for the reader and are removed before the hex is decoded.
    std::erase(hex, ' ');
    auto m = c.make();
    auto s = m->Unmarshal(Bytes(hex));
    ASSERT_FALSE(s.has_value());
    // Rows without an expected text cover malformed literals, for which only the failure itself is
    // required here.
    if (!c.error.empty()) {
      EXPECT_EQ(s.error().Text(), c.error);
    }
  }
}

// A refused literal's error quotes the text.
TEST(ModerationDecodingTest, RefusedLiteralQuotesText) {
  MsgDepositReportStake m;
  auto s = m.Unmarshal(Bytes("1203" + HexText("12a")));
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().Text().find("12a"), std::string::npos) << s.error().Text();
}

// A literal as sent on the wire and the decimal text it must read back as.
struct LiteralCase {
  std::string text;
  std::string value;
};

TEST(ModerationDecodingTest, DecimalLiterals) {
  // The prefix selects the base: 0x10, 020 and 0o20 are all 16, and 0b101 is 5. A single
  // underscore may separate digits, and a sign is allowed. 2^256 - 1 is accepted with either sign,
  // so the 256-bit limit applies to the magnitude.
  const std::vector<LiteralCase> cases = {
      {"0", "0"},      {"-5", "-5"},   {"0x10", "16"}, {"0X10", "16"}, {"020", "16"},
      {"0o20", "16"},  {"0b101", "5"}, {"1_000", "1000"}, {"+7", "7"}, {"-0", "0"},
      {k2Pow256Minus1, k2Pow256Minus1}, {"-" + k2Pow256Minus1, "-" + k2Pow256Minus1},
  };
  for (const LiteralCase& c : cases) {
    SCOPED_TRACE(c.text);
    MsgDepositReportStake m;
    // The longest text is a minus sign and 78 digits, 79 bytes, so the length still fits one
    // varint byte.
    core::Bytes wire = {0x12, static_cast<uint8_t>(c.text.size())};
    wire.insert(wire.end(), c.text.begin(), c.text.end());
    ASSERT_TRUE(m.Unmarshal(wire).has_value());
    ASSERT_TRUE(m.Amount.has_value());
    EXPECT_EQ(m.Amount->str(), c.value);
  }
  // A zero-length entry leaves the amount unset; it is written as "0".
  MsgDepositReportStake m;
  ASSERT_TRUE(m.Unmarshal(Bytes("1200")).has_value());
  EXPECT_FALSE(m.Amount.has_value());
  EXPECT_EQ(core::HexEncode(*m.Marshal()), "120130");
}

// A decode and encode round trip: in is the wire input, which may contain spaces, and out is the
// exact hex Marshal must give afterwards.
struct AcceptCase {
  std::string name;
  std::function<std::unique_ptr<proto::Message>()> make;
  std::string in;
  std::string out;
};

// Unknown and reserved fields are passed over and not written again; repeated fields take the
// last value, lists grow, by-value messages merge; flags and uint32 fold their varints.
TEST(ModerationDecodingTest, AcceptedInputsWriteBack) {
  // The MsgReport row sends its unused fields in every form that must be skipped: 18 varint, 1a
  // with a length, 19 eight bytes, 1d four bytes, and 23 to 24 a group. In 8580808010 the low 32
  // bits of 2^32 + 5 are kept, giving 5. Merging joins the contents under one new length: two
  // records of 3 bytes become one of 6. An output of 320130 is an unset amount in field 6, written
  // as "0".
  const std::vector<AcceptCase> cases = {
      {"reserved 10 of a record", Fresh<ModerationRecord>(), "5001" "3201" "61", "320161"},
      {"reserved 4 and 5 of a report", Fresh<Report>(), "2001" "2a0178", "320130"},
      {"MsgReport fields 3 and 4 of every kind", Fresh<MsgReport>(),
       "1801" "1a0178" "1901020304050607 08" "1d01020304" "23 0801 24" "0a0161", "0a0161"},
      {"unknown group in MsgFreeze", Fresh<MsgFreeze>(), "2b 0801 33 0802 34 2c" "0a0178",
       "0a0178"},
      {"query unknown varint", Fresh<QueryRecordsRequest>(), "0a06" + HexText("active") + "1005",
       "0a06" + HexText("active")},
      {"response field 2", Fresh<MsgFreezeResponse>(), "1001", "0a00"},
      {"params request with fields", Fresh<QueryParamsRequest>(), "0801" "120161", ""},
      {"update params response with fields", Fresh<MsgUpdateParamsResponse>(), "0801", ""},
      {"second intent_id wins", Fresh<MsgFreeze>(), "120161" "120162", "120162"},
      {"refund_stake 5", Fresh<MsgRestore>(), "2005", "2001"},
      {"uphold 2", Fresh<MsgResolveReports>(), "1802", "1801"},
      {"resolved 2^32 + 5", Fresh<MsgResolveReportsResponse>(), "088580808010", "0805"},
      {"max_pending_reports 2^32 + 5", Fresh<Params>(), "388580808010", "320130" "3805"},
      {"two records merge their shard hashes", Fresh<MsgFreezeResponse>(),
       "0a035a0161" "0a035a0162", "0a065a01615a0162"},
      {"two params merge their operators", Fresh<GenesisState>(), "0a022a00" "0a022a00",
       "0a072a002a00320130"},
      {"salt given twice keeps the second", Fresh<ReportKeyEnvelope>(), "2a0161" "2a0162",
       "2a0162"},
      {"non-UTF-8 text kept", Fresh<MsgFreeze>(), "0a02ff80", "0a02ff80"},
      {"empty shard hash element", Fresh<ModerationRecord>(), "5a00", "5a00"},
      {"empty input", Fresh<MsgBlock>(), "", ""},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string in = c.in;
    std::erase(in, ' ');
    auto m = c.make();
    auto s = m->Unmarshal(Bytes(in));
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    // The whole output is compared, so a skipped field that was written back would show up here.
    EXPECT_EQ(core::HexEncode(*m->Marshal()), c.out);
  }
}

// A negative int64 reads back unchanged; two envelopes keep their order.
TEST(ModerationDecodingTest, NegativeTimeAndEnvelopeOrder) {
  MsgFreeze f;
  // Key 0x20 is field 4 as a varint. Nine ff bytes carry 63 set bits and the final 01 sets the
  // last one, so all 64 bits are set, which is -1. This is the longest varint accepted; the
  // eleven-byte one in RefusedInputs overflows.
  ASSERT_TRUE(f.Unmarshal(Bytes("20ffffffffffffffffff01")).has_value());
  EXPECT_EQ(f.ExpiresAtUnix, -1);
  MsgReport r;
  // Each entry is field 6 with 3 bytes, and inside it 0a 01 41 sets Recipient to "A"; the next two
  // hold "B" and "C".
  ASSERT_TRUE(r.Unmarshal(Bytes("32030a0141" "32030a0142" "32030a0143")).has_value());
  // The size must be certain before the elements are indexed, so a wrong count ends the test.
  ASSERT_EQ(r.Envelopes.size(), 3u);
  EXPECT_EQ(r.Envelopes[0].Recipient, "A");
  EXPECT_EQ(r.Envelopes[2].Recipient, "C");
}

}  // namespace
}  // namespace zelk::ostrel
