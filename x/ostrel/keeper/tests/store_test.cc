// The keeper's store: its key layout and index entries, parameter defaults, report deletion and
// the index rebuild.
#include <gtest/gtest.h>

#include "platform/chain/context.h"
#include "x/ostrel/keeper/tests/test_chain.h"
#include "x/ostrel/types/store_keys.h"

namespace zelk::ostrel::testing {
namespace {

using namespace moderation::v1;

// Spells out a store key by hand, so that the tests check the layout independently of the keeper's
// own key functions. The head takes raw bytes, including the 0x00 that ends a text part, and the
// tail takes the id.
core::Bytes KeyOf(std::initializer_list<uint8_t> head, std::string_view tail = "") {
  core::Bytes k(head);
  k.insert(k.end(), tail.begin(), tail.end());
  return k;
}

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(chain.Start().has_value()); }
  // Looks at the raw store, past the keeper, so a stale index entry is noticed even where a list
  // would not show it.
  bool Has(const core::Bytes& key) {
    chain::Context ctx = chain.Ctx();
    auto st = ctx.KVStore(chain::StoreKey(std::string(kStoreName)));
    return *st.Has(key);
  }
  TestChain chain;
};

// 1700000000 is 0x6553f100.
TEST_F(StoreFixture, RecordIndexEntriesMoveWithTheRecord) {
  chain::Context ctx = chain.Ctx();
  const Keeper& k = chain.module.keeper();
  ModerationRecord r;
  r.IntentId = "i1";
  r.Action = "freeze";
  r.Status = "active";
  r.ExpiresAtUnix = 1700000000;
  ASSERT_TRUE(k.SetRecord(ctx, r).has_value());
  // Status index key: prefix 0x09, the status text, a 0x00 end mark, then the id.
  const core::Bytes by_status = KeyOf({0x09, 'a', 'c', 't', 'i', 'v', 'e', 0x00}, "i1");
  // Expiry queue key: prefix 0x0a, the time as eight bytes with the highest first, then the id.
  // That byte order makes key order the same as time order for these times.
  const core::Bytes queued = KeyOf({0x0a, 0, 0, 0, 0, 0x65, 0x53, 0xf1, 0x00}, "i1");
  EXPECT_TRUE(Has(KeyOf({0x01}, "i1")));
  EXPECT_TRUE(Has(by_status));
  EXPECT_TRUE(Has(queued));
  // The same record under a new status: SetRecord has to remove the old status entry and the queue
  // entry, because an expired freeze has nothing left to wait for.
  r.Status = "expired";
  ASSERT_TRUE(k.SetRecord(ctx, r).has_value());
  EXPECT_FALSE(Has(by_status));
  EXPECT_FALSE(Has(queued));
  EXPECT_TRUE(Has(KeyOf({0x09, 'e', 'x', 'p', 'i', 'r', 'e', 'd', 0x00}, "i1")));
  // No queue entry for a freeze without an end, nor for a block.
  r.IntentId = "i2";
  r.Status = "active";
  r.ExpiresAtUnix = 0;
  ASSERT_TRUE(k.SetRecord(ctx, r).has_value());
  r.IntentId = "i3";
  r.Action = "block";
  r.ExpiresAtUnix = 1700000000;
  ASSERT_TRUE(k.SetRecord(ctx, r).has_value());
  // Looks for i2 under time 0, where an entry would stand if "no end" were queued like a real
  // time.
  EXPECT_FALSE(Has(KeyOf({0x0a, 0, 0, 0, 0, 0, 0, 0, 0}, "i2")));
  EXPECT_FALSE(Has(KeyOf({0x0a, 0, 0, 0, 0, 0x65, 0x53, 0xf1, 0x00}, "i3")));
}

TEST_F(StoreFixture, ReportIndexesAndDeletion) {
  chain::Context ctx = chain.Ctx();
  const Keeper& k = chain.module.keeper();
  Report r;
  r.ReportId = "rep_1";
  r.Reporter = "p";
  r.IntentId = "i";
  r.Status = "pending";
  r.PayloadExpiresAtUnix = 5;
  ASSERT_TRUE(k.SetReport(ctx, r).has_value());
  // Puts the report in the payload queue under its expiry, 5; the check after the deletion looks
  // for this entry.
  ASSERT_TRUE(k.stagePayloadExpiry(ctx, r).has_value());
  EXPECT_TRUE(Has(KeyOf({0x06, 'i', 0x00}, "rep_1")));
  EXPECT_TRUE(Has(KeyOf({0x07, 'p', 0x00}, "rep_1")));
  EXPECT_TRUE(Has(KeyOf({0x08, 'p', 'e', 'n', 'd', 'i', 'n', 'g', 0x00}, "rep_1")));
  r.Status = "upheld";
  ASSERT_TRUE(k.SetReport(ctx, r).has_value());
  EXPECT_FALSE(Has(KeyOf({0x08, 'p', 'e', 'n', 'd', 'i', 'n', 'g', 0x00}, "rep_1")));
  EXPECT_TRUE(Has(KeyOf({0x08, 'u', 'p', 'h', 'e', 'l', 'd', 0x00}, "rep_1")));
  // Deleting a report that does not exist succeeds and changes nothing the checks below rely on.
  ASSERT_TRUE(k.DeleteReport(ctx, "rep_none").has_value());
  ASSERT_TRUE(k.DeleteReport(ctx, "rep_1").has_value());
  EXPECT_FALSE(Has(KeyOf({0x03}, "rep_1")));
  EXPECT_FALSE(Has(KeyOf({0x06, 'i', 0x00}, "rep_1")));
  // Deletion clears the report and its indexes but leaves the payload queue entry to the sweep,
  // which counts it as 1 even though no report is left to clear.
  EXPECT_TRUE(Has(KeyOf({0x05, 0, 0, 0, 0, 0, 0, 0, 5}, "rep_1")));
  // The sweep removes an entry whose report is gone, without an event.
  EXPECT_EQ(*k.ExpireReportPayloads(ctx, 5, 0), 1);
  EXPECT_FALSE(Has(KeyOf({0x05, 0, 0, 0, 0, 0, 0, 0, 5}, "rep_1")));
}

// The lists walk time-ordered indexes backwards: newest first, equal times in ascending id,
// negative times oldest, and the entries follow every write of their record.
TEST_F(StoreFixture, ListsAnswerTheNewestFirstFromTheirTimeIndexes) {
  chain::Context ctx = chain.Ctx();
  const Keeper& k = chain.module.keeper();
  struct Row {
    const char* id;
    int64_t created;
    const char* status;
    const char* reporter;
  };
  // Chosen for the edges of the ordering: a tie at 7 with "b" written before "a", a negative time,
  // and 1 << 40, which does not fit in 32 bits.
  const Row rows[] = {{"b", 7, "active", "p"},   {"a", 7, "active", "q"},
                      {"c", -3, "active", "p"},  {"d", 9, "expired", "p"},
                      {"e", 5, "active", "p"},   {"f", 1LL << 40, "active", "q"}};
  for (const Row& r : rows) {
    ModerationRecord rec;
    rec.IntentId = r.id;
    rec.Action = "block";
    rec.Status = r.status;
    rec.CreatedAtUnix = r.created;
    ASSERT_TRUE(k.SetRecord(ctx, rec).has_value());
    Report rep;
    rep.ReportId = std::string("rep_") + r.id;
    rep.Reporter = r.reporter;
    rep.IntentId = "i";
    // Reports use their own status words, so "active" rows become pending reports and the
    // "expired" row an upheld one.
    rep.Status = std::string(r.status) == "active" ? "pending" : "upheld";
    rep.CreatedAtUnix = r.created;
    ASSERT_TRUE(k.SetReport(ctx, rep).has_value());
  }
  // A record that is written again moves to its new status and time.
  ModerationRecord moved = *k.GetRecord(ctx, "e").value();
  // Moves the record alone. The report rep_e keeps its status and its time of 5, so the record and
  // report lists below differ for "e".
  moved.Status = "expired";
  moved.CreatedAtUnix = 8;
  ASSERT_TRUE(k.SetRecord(ctx, moved).has_value());
  auto ids = [](const auto& list) {
    std::vector<std::string> out;
    for (const auto& x : list) {
      // Report has an IntentId as well, so ReportId has to be tried first; otherwise reports would
      // be listed by their intent.
      if constexpr (requires { x.ReportId; }) {
        out.push_back(x.ReportId);
      } else {
        out.push_back(x.IntentId);
      }
    }
    return out;
  };
  using Ids = std::vector<std::string>;
  // The times behind this order are 1 << 40, 9, 8 for the moved "e", 7 twice with "a" before "b",
  // and -3.
  EXPECT_EQ(ids(*k.ListRecords(ctx, "", 0)), (Ids{"f", "d", "e", "a", "b", "c"}));
  EXPECT_EQ(ids(*k.ListRecords(ctx, "", 3)), (Ids{"f", "d", "e"}));
  // "e" is now expired, so the three places go to f, a and b; a leftover index entry would show up
  // here or in the next list.
  EXPECT_EQ(ids(*k.ListRecords(ctx, "active", 3)), (Ids{"f", "a", "b"}));
  EXPECT_EQ(ids(*k.ListRecords(ctx, "expired", 0)), (Ids{"d", "e"}));
  EXPECT_EQ(ids(*k.ListReports(ctx, "", 4)), (Ids{"rep_f", "rep_d", "rep_a", "rep_b"}));
  EXPECT_EQ(ids(*k.ListReports(ctx, "upheld", 0)), (Ids{"rep_d"}));
  EXPECT_EQ(ids(*k.ReportsByReporter(ctx, "p", 0)), (Ids{"rep_d", "rep_b", "rep_e", "rep_c"}));
  EXPECT_EQ(ids(*k.ReportsByReporter(ctx, "p", 2)), (Ids{"rep_d", "rep_b"}));
  EXPECT_EQ(ids(*k.ReportsByIntent(ctx, "i", 2)), (Ids{"rep_f", "rep_d"}));
  // Leaves out rep_d, which belongs to the same reporter but is upheld.
  EXPECT_EQ(ids(*k.pendingByReporter(ctx, "p")), (Ids{"rep_b", "rep_e", "rep_c"}));
  // A settled report leaves the pending indexes; a deleted one every index.
  Report settled = *k.GetReport(ctx, "rep_b").value();
  settled.Status = "rejected";
  ASSERT_TRUE(k.SetReport(ctx, settled).has_value());
  ASSERT_TRUE(k.DeleteReport(ctx, "rep_c").has_value());
  EXPECT_EQ(ids(*k.pendingByReporter(ctx, "p")), (Ids{"rep_e"}));
  // rep_e is still pending for this reporter and intent, so the answer stays true although rep_b
  // was settled and rep_c deleted.
  EXPECT_TRUE(*k.hasPendingReport(ctx, "p", "i"));
  EXPECT_FALSE(*k.hasPendingReport(ctx, "p", "j"));
  EXPECT_EQ(ids(*k.ReportsByReporter(ctx, "p", 0)), (Ids{"rep_d", "rep_b", "rep_e"}));
}

TEST_F(StoreFixture, ParamsDefaultAndRebuild) {
  // Uses a chain of its own that is mounted but not started, so no parameters have been stored and
  // GetParams has to answer the defaults.
  TestChain bare;
  ASSERT_TRUE(bare.Mount().has_value());
  chain::Context ctx = bare.Ctx();
  const Keeper& k = bare.module.keeper();
  auto p = *k.GetParams(ctx);
  EXPECT_EQ(p, DefaultParams());
  EXPECT_FALSE(*k.ModerationIndexesReady(ctx));
  // Stored records and reports without index entries, and one value that does not decode.
  auto st = ctx.KVStore(chain::StoreKey(std::string(kStoreName)));
  ModerationRecord r;
  r.IntentId = "i";
  r.Status = "blocked";
  ASSERT_TRUE(st.Set(KeyOf({0x01}, "i"), *r.Marshal()).has_value());
  Report q;
  q.ReportId = "rep_q";
  q.Status = "pending";
  ASSERT_TRUE(st.Set(KeyOf({0x03}, "rep_q"), *q.Marshal()).has_value());
  ASSERT_TRUE(st.Set(KeyOf({0x03}, "rep_bad"), core::Bytes{0x04}).has_value());
  // Counts one record and one report; the value that does not decode is passed over without
  // failing the rebuild.
  EXPECT_EQ(*k.RebuildModerationIndexes(ctx), 2u);
  ASSERT_TRUE(k.EnsureModerationIndexes(ctx).has_value());
  EXPECT_TRUE(*k.ModerationIndexesReady(ctx));
  EXPECT_EQ(k.ListRecords(ctx, "blocked", 0)->size(), 1u);
  EXPECT_EQ(k.ListReports(ctx, "pending", 0)->size(), 1u);
  // The undecodable value reads as an absent report and not as an error.
  EXPECT_FALSE(k.GetReport(ctx, "rep_bad")->has_value());
}

}  // namespace
}  // namespace zelk::ostrel::testing

namespace zelk::ostrel::testing {
namespace {

// The genesis JSON form of the decimal integers: "0" for unset, an empty string and a value
// beyond 256 bits refused on reading.
TEST(ModerationJsonTest, DecimalIntegersInGenesisJson) {
  // Leaves the amounts unset, so the "0" texts checked below come from the conversion to JSON.
  moderation::v1::GenesisState state;
  moderation::v1::ReportDeposit d;
  d.Reporter = "r";
  state.Deposits.push_back(d);
  const proto::Json json = chain::GenesisToJson(state);
  EXPECT_EQ(json["params"]["report_stake"], "0");
  EXPECT_EQ(json["deposits"][0]["available"], "0");
  EXPECT_EQ(json["deposits"][0]["locked"], "0");
  // An empty list is written as [] and not as null or a missing key.
  EXPECT_EQ(json["params"]["operators"], proto::Json::array());

  struct JsonCase {
    std::string stake;
    std::string error;  // empty: read
  };
  const std::string big =
      "115792089237316195423570985008687907853269984665640564039457584007913129639936";
  // "0x10" is read as hexadecimal, giving the 16 expected below. The "?" stands for a refusal
  // whose text is not checked.
  const std::vector<JsonCase> cases = {
      {"0x10", ""}, {"", "?"}, {big, "integer out of range: " + big}};
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.stake);
    // Each case edits its own copy, so one bad value does not carry over into the next.
    proto::Json doc = json;
    doc["params"]["report_stake"] = c.stake;
    moderation::v1::GenesisState back;
    auto s = chain::GenesisFromJson(doc, back);
    if (c.error.empty()) {
      ASSERT_TRUE(s.has_value()) << s.error().Text();
      EXPECT_EQ(back.Params.ReportStake->str(), "16");
    } else {
      ASSERT_FALSE(s.has_value());
      if (c.error != "?") {
        // Searches for the message inside the error, so that text around it does not matter.
        EXPECT_NE(s.error().Text().find(c.error), std::string::npos) << s.error().Text();
      }
    }
  }
}

}  // namespace
}  // namespace zelk::ostrel::testing
