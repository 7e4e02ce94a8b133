// Byte forms of the moderation messages: the written bytes of each example, and the same bytes
// read back and written again.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "proto/zelk/moderation/v1/ostrel.zpb.h"
#include "x/ostrel/types/params.h"

namespace zelk::ostrel {
namespace {

using namespace moderation::v1;

// Keeps the text in the expected strings readable: tags and lengths stay as literal hex and only
// the payload passes through here. HexOf("active") gives 616374697665, which follows 3206 for
// field 6 with length 6.
std::string HexOf(const std::string& text) {
  return core::HexEncode(
      core::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// One row of the table below. The factory hides the concrete message type behind proto::Message,
// so a single loop can drive every row, and hex holds the whole expected encoding, from which the
// loop also derives the expected size.
struct EncodingCase {
  std::string name;
  std::function<std::unique_ptr<proto::Message>()> make;
  std::string hex;
};

template <typename T>
std::function<std::unique_ptr<proto::Message>()> Build(std::function<void(T&)> fill = nullptr) {
  // fill is captured by value because the returned function runs after Build has returned, when
  // the parameter itself is gone.
  return [fill] {
    auto m = std::make_unique<T>();
    // The default fill is null, and calling an empty std::function throws, so the message is then
    // left as constructed.
    if (fill) fill(*m);
    return m;
  };
}

TEST(ModerationEncodingTest, WrittenBytesAndRoundTrip) {
  const std::vector<EncodingCase> cases = {
      {"empty ModerationRecord", Build<ModerationRecord>(), ""},
      {"empty BlacklistEntry", Build<BlacklistEntry>(), ""},
      {"record with status and baseline",
       Build<ModerationRecord>([](ModerationRecord& r) {
         // A tag is the field number times 8 plus the wire type: 0x32 is field 6 and 0x6a is field
         // 13, both length-delimited.
         r.Status = "active";
         r.PreAccessReason = "owner_deleted";
       }),
       "3206" + HexOf("active") + "6a0d" + HexOf("owner_deleted")},
      {"record writes shard hashes before the baseline",
       Build<ModerationRecord>([](ModerationRecord& r) {
         // Set in the opposite order to the expected bytes: output follows field numbers, so the
         // hashes (5a, field 11) precede the reason (6a, field 13).
         r.PreAccessReason = "x";
         r.ShardHashes = {"a", "b"};
       }),
       "5a0161" "5a0162" "6a0178"},
      {"empty shard cid in a record", Build<ModerationRecord>([](ModerationRecord& r) {
         // An element of a repeated field is written even when empty, as tag 62 and length 0;
         // dropping it would change the element count on reading back.
         r.ShardCids = {""};
       }),
       "6200"},
      {"empty shard cid in an entry", Build<BlacklistEntry>([](BlacklistEntry& e) {
         e.ShardCids = {""};
       }),
       "1a00"},
      {"negative time", Build<ModerationRecord>([](ModerationRecord& r) { r.CreatedAtUnix = -1; }),
       "38ffffffffffffffffff01"},
      {"empty Report", Build<Report>(), "320130"},
      {"empty ReportDeposit", Build<ReportDeposit>(), "120130" "1a0130"},
      {"deposit with locked 0", Build<ReportDeposit>([](ReportDeposit& d) {
         // Amounts travel as decimal text, so 20 becomes the two characters 32 30 and not a
         // varint.
         d.Available = core::BigInt(20);
         d.Locked = core::BigInt(0);
       }),
       "12023230" "1a0130"},
      {"empty envelope inside a report", Build<Report>([](Report& r) {
         r.Envelopes.emplace_back();
       }),
       "320130" "5a00"},
      {"empty Params", Build<Params>(), "320130"},
      {"empty operator inside Params", Build<Params>([](Params& p) { p.Operators.emplace_back(); }),
       "2a00" "320130"},
      {"operator without permissions", Build<Operator>([](Operator& o) { o.Address = "x"; }),
       "0a0178"},
      {"empty GenesisState", Build<GenesisState>(), "0a03320130"},
      {"MsgUpdateOperators with one operator",
       Build<MsgUpdateOperators>([](MsgUpdateOperators& m) {
         // The nested operator takes 3 bytes for the address, 8 for the permission and 2 for the
         // flag, 13 together, hence the length 0d after tag 12.
         m.Authority = "abc";
         Operator o;
         o.Address = "x";
         o.Permissions = {"freeze"};
         o.Enabled = true;
         m.Operators.push_back(o);
       }),
       "0a03616263120d0a01781206667265657a651801"},
      {"empty MsgUpdateOperators", Build<MsgUpdateOperators>(), ""},
      {"empty MsgUpdateParams", Build<MsgUpdateParams>(), "1203320130"},
      {"MsgUpdateParams with authority",
       Build<MsgUpdateParams>([](MsgUpdateParams& m) { m.Authority = "abc"; }),
       "0a036162631203320130"},
      {"MsgFreezeResponse with an empty record", Build<MsgFreezeResponse>(), "0a00"},
      {"MsgFreeze expiry -1", Build<MsgFreeze>([](MsgFreeze& m) { m.ExpiresAtUnix = -1; }),
       "20ffffffffffffffffff01"},
      {"MsgRestore refund", Build<MsgRestore>([](MsgRestore& m) { m.RefundStake = true; }),
       "2001"},
      {"empty MsgDepositReportStake", Build<MsgDepositReportStake>(), "120130"},
      {"empty stake response", Build<MsgDepositReportStakeResponse>(), "0a0130" "120130"},
      {"empty report response", Build<MsgReportResponse>(), "0a03320130"},
      {"resolve without flags", Build<MsgResolveReports>([](MsgResolveReports& m) {
         m.Committee = "c";
         m.IntentId = "i";
       }),
       "0a0163" "120169"},
      {"QueryParamsRequest", Build<QueryParamsRequest>(), ""},
      {"QueryBlacklistRequest", Build<QueryBlacklistRequest>(), ""},
      {"QueryRecordRequest empty", Build<QueryRecordRequest>(), ""},
      {"QueryRecordsRequest active",
       Build<QueryRecordsRequest>([](QueryRecordsRequest& q) { q.Status = "active"; }),
       "0a06" + HexOf("active")},
      {"QueryRecordResponse empty", Build<QueryRecordResponse>(), "0a00"},
      {"QueryParamsResponse empty", Build<QueryParamsResponse>(), "0a03320130"},
      {"QueryReportResponse empty", Build<QueryReportResponse>(), "0a03320130"},
      {"QueryReportStakeResponse empty", Build<QueryReportStakeResponse>(), "0a0130" "120130"},
      {"QueryRecordsResponse of two",
       Build<QueryRecordsResponse>([](QueryRecordsResponse& q) {
         // The first record stays empty but still takes 0a00, which keeps the second one at index
         // 1.
         q.Records.resize(2);
         q.Records[1].Status = "x";
       }),
       "0a00" "0a033201" "78"},
      {"QueryRecordsResponse empty", Build<QueryRecordsResponse>(), ""},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = c.make();
    // Two hex digits stand for one byte. A failed ASSERT leaves the whole test, so later cases do
    // not run, while a failed EXPECT lets the loop go on.
    ASSERT_EQ(m->Size(), c.hex.size() / 2);
    auto bytes = m->Marshal();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(core::HexEncode(*bytes), c.hex);
    auto again = m->New();
    ASSERT_TRUE(again->Unmarshal(*bytes).has_value());
    // Compares bytes and not fields, so a value written from unset and read back as a set zero
    // still passes.
    EXPECT_EQ(core::HexEncode(*again->Marshal()), c.hex);
  }
}

// The default parameters leave authority, committee and operators out and write the report
// stake as its 23 digits.
TEST(ModerationEncodingTest, DefaultParams) {
  // Varints carry 7 bits a byte, lowest group first: 80f524 is 0x75 * 128 + 0x24 * 16384 = 604800,
  // and 8020 is 32 * 128 = 4096. The text length 17 is hexadecimal for 23.
  const std::string expected = "18" "80f524" "20" "80e90f" "3217" +
                               HexOf("10000000000000000000000") + "380a" "40" "809a9e01" "48" +
                               "8020";
  EXPECT_EQ(core::HexEncode(*DefaultParams().Marshal()), expected);
}

// An empty Params decodes with the stake unset, writes "0", and those bytes read back as a
// stake of zero that is set.
TEST(ModerationEncodingTest, UnsetAndZeroStake) {
  Params p;
  ASSERT_TRUE(p.Unmarshal({}).has_value());
  EXPECT_FALSE(p.ReportStake.has_value());
  const auto bytes = *p.Marshal();
  EXPECT_EQ(core::HexEncode(bytes), "320130");
  Params q;
  ASSERT_TRUE(q.Unmarshal(bytes).has_value());
  ASSERT_TRUE(q.ReportStake.has_value());
  EXPECT_TRUE(q.ReportStake->is_zero());
  // The nested Params is absent from the input, so it stays at its default with the stake unset,
  // though writing this message would emit 1203320130.
  MsgUpdateParams u;
  ASSERT_TRUE(u.Unmarshal({}).has_value());
  EXPECT_TRUE(u.Authority.empty());
  EXPECT_FALSE(u.Params.ReportStake.has_value());
}

// A freshly filed report writes 1, 2, 3, 6, 7, 8, 10, 11, 12, 13 in that order; cleared of its
// payload it writes 1, 2, 3, 6, 7, 8, 12.
TEST(ModerationEncodingTest, ReportFieldOrder) {
  Report r;
  r.ReportId = "r";
  r.Reporter = "p";
  r.IntentId = "i";
  r.Stake = core::BigInt(5);
  r.Status = "pending";
  r.CreatedAtUnix = 1;
  r.EncryptedReason = {0xaa};
  r.Envelopes.emplace_back().Recipient = "m";
  r.StakeStatus = "locked";
  r.PayloadExpiresAtUnix = 2;
  const std::string head = "0a0172" "120170" "1a0169" "320135" "3a07" + HexOf("pending") + "4001";
  EXPECT_EQ(core::HexEncode(*r.Marshal()),
            head + "5201aa" "5a030a016d" "6206" + HexOf("locked") + "6802");
  r.EncryptedReason.clear();
  r.Envelopes.clear();
  // A zero number is omitted, so this drops the closing 6802 just as the cleared bytes and list
  // drop 52 and 5a.
  r.PayloadExpiresAtUnix = 0;
  EXPECT_EQ(core::HexEncode(*r.Marshal()), head + "6206" + HexOf("locked"));
}

}  // namespace
}  // namespace zelk::ostrel
