// The storage query views and messages: empty encodings, field order, reserved numbers,
// merging, error texts, JSON forms and schema positions.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/hex.h"
#include "platform/proto/json.h"
#include "proto/zelk/storage/query.zpb.h"

namespace zelk::storage {
namespace {

std::string Enc(const proto::Message& m) {
  auto b = m.Marshal();
  EXPECT_TRUE(b.has_value());
  EXPECT_EQ(b->size(), m.Size());
  return core::HexEncode(*b);
}
core::Bytes Hex(std::string_view h) { return core::HexDecode(h).value(); }

TEST(QueryViewsTest, EmptyEncodings) {
  IntentView with_erasure;
  with_erasure.Erasure.Emplace();
  DealReleaseTrancheView tranche_with_share;
  tranche_with_share.Shares.emplace_back();
  struct Case {
    const char* name;
    std::unique_ptr<proto::Message> m;
    std::string want;
  } cases[] = {
      {"IntentView", std::make_unique<IntentView>(),
       "720130"
       "7a0130"
       "82010130"
       "8a010130"
       "b2040130"},
      {"IntentView with empty erasure", std::make_unique<IntentView>(with_erasure),
       "5a00"
       "720130"
       "7a0130"
       "82010130"
       "8a010130"
       "b2040130"},
      {"ErasurePolicy", std::make_unique<ErasurePolicy>(), ""},
      {"SegmentPlanView", std::make_unique<SegmentPlanView>(), ""},
      {"StorageAssignment", std::make_unique<StorageAssignment>(), ""},
      {"RepairPool", std::make_unique<RepairPool>(), "1a0130"},
      {"DealReleaseShareView", std::make_unique<DealReleaseShareView>(),
       "120130"
       "1a0130"},
      {"DealReleaseTrancheView", std::make_unique<DealReleaseTrancheView>(),
       "1a0130"
       "220130"},
      {"tranche with one share", std::make_unique<DealReleaseTrancheView>(tranche_with_share),
       "1a0130"
       "220130"
       "2a06"
       "120130"
       "1a0130"},
      {"MinerDrain", std::make_unique<MinerDrain>(),
       "2a0130"
       "320130"
       "3a0130"},
      {"MinerView", std::make_unique<MinerView>(),
       "520130"
       "82010130"
       "8a010130"
       "a2010130"
       "c2010130"
       "da020130"
       "e2020130"
       "fa0209"
       "2a0130"
       "320130"
       "3a0130"},
      {"MinerReceipt", std::make_unique<MinerReceipt>(), ""},
      {"StorageProviderRecord", std::make_unique<StorageProviderRecord>(), ""},
      {"Epoch", std::make_unique<Epoch>(), "320130"},
      {"SolvencyComponent", std::make_unique<SolvencyComponent>(), "120130"},
      {"DataCollection", std::make_unique<DataCollection>(), ""},
      {"QueryCollectionRecordsRequest", std::make_unique<QueryCollectionRecordsRequest>(), "1200"},
      {"QueryCollectionResponse", std::make_unique<QueryCollectionResponse>(), "0a00"},
      {"QueryUserIntentsResponse", std::make_unique<QueryUserIntentsResponse>(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Enc(*c.m), c.want);
  }
}

TEST(QueryViewsTest, FieldsInNumberOrder) {
  MinerView miner;
  miner.MinerId = 7;
  miner.MinerAddressEvm = std::string(42, 'x');
  const std::string m = Enc(miner);
  EXPECT_EQ(m.substr(m.size() - 2 * (3 + 3 + 42)),
            "a80307"
            "b2032a" +
                core::HexEncode(core::Bytes(42, 'x')));

  MinerReceipt r;
  r.SegmentIndex = -1;
  EXPECT_EQ(Enc(r), "28ffffffffffffffffff01");
  r.SegmentIndex = 0;
  r.MerklePath = {"a", ""};
  EXPECT_EQ(Enc(r), "b2010161b20100");

  MinerExitBlocker b;
  b.Code = "active_storage";
  b.Detail = "miner still holds active storage";
  EXPECT_EQ(Enc(b).size(), 100u);
  EXPECT_EQ(Enc(b).substr(0, 4), "0a0e");

  CollectionFilter f;
  f.Kind = "doc";
  f.Limit = 10;
  f.Reverse = true;
  EXPECT_EQ(Enc(f), "0a03646f63300a3801");

  IntentView v;
  v.FinalizedAtUnix = 1;
  v.ReleaseTranches.emplace_back();
  v.UserEvm = "u";
  const std::string iv = Enc(v);
  // ... 88 04 01 (65), 92 04 06 ... (66), b2 04 01 30 (70), c2 04 01 75 (72) last.
  EXPECT_NE(iv.find("880401"
                    "9204061a0130220130"),
            std::string::npos);
  EXPECT_EQ(iv.substr(iv.size() - 8), "c2040175");
}

TEST(QueryViewsTest, ReadingMergesAndSkipsReserved) {
  // Field 28 (varint) and 63 (bytes) are reserved in IntentView and skipped.
  IntentView v;
  ASSERT_TRUE(v.Unmarshal(Hex("e00101"
                              "fa030161"
                              "0a0161"))
                  .has_value());
  EXPECT_EQ(v.IntentId, "a");
  // Field 7 of MinerView is reserved.
  MinerView m;
  ASSERT_TRUE(m.Unmarshal(Hex("3801"
                              "fa02020801"
                              "fa02024801"))
                  .has_value());
  EXPECT_TRUE(m.Drain.Active);
  EXPECT_EQ(m.Drain.MigratedBytes, 1u);
  // Two metadata occurrences, the second empty.
  DataRecord rec;
  ASSERT_TRUE(rec.Unmarshal(Hex("5a030a0161"
                                "5a00"))
                  .has_value());
  ASSERT_EQ(rec.Metadata.size(), 2u);
  EXPECT_EQ(Enc(rec),
            "5a030a0161"
            "5a00");
  // CollectionFilter reverse from varint 2, negative limit as ten bytes.
  CollectionFilter f;
  ASSERT_TRUE(f.Unmarshal(Hex("3802"
                              "30ffffffffffffffffff01"))
                  .has_value());
  EXPECT_TRUE(f.Reverse);
  EXPECT_EQ(f.Limit, -1);
}

TEST(QueryViewsTest, ErrorTexts) {
  struct Case {
    const char* name;
    std::unique_ptr<proto::Message> m;
    std::string hex;
    std::string want;
  } cases[] = {
      {"Size_", std::make_unique<SegmentPlanView>(), "1200",
       "proto: wrong wireType = 2 for field Size_"},
      {"Drain", std::make_unique<MinerView>(), "f80200",
       "proto: wrong wireType = 0 for field Drain"},
      {"Name", std::make_unique<DataCollection>(), "1800",
       "proto: wrong wireType = 0 for field Name"},
      {"end group", std::make_unique<IntentView>(), "0c",
       "proto: IntentView: wiretype end group for non-group"},
      {"illegal tag", std::make_unique<QueryIntentRequest>(), "02",
       "proto: QueryIntentRequest: illegal tag 0 (wire type 2)"},
      {"illegal wire type", std::make_unique<QueryParamsRequest>(), "0e",
       "proto: illegal wireType 6"},
      {"inner metadata", std::make_unique<DataRecord>(), "5a020801",
       "proto: wrong wireType = 0 for field Key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = c.m->Unmarshal(Hex(c.hex));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.want);
  }
}

TEST(QueryViewsTest, PlainJsonForms) {
  struct Case {
    const char* name;
    std::unique_ptr<proto::Message> m;
    std::string want;
  } cases[] = {
      {"RepairTaskView", std::make_unique<RepairTaskView>(), R"({"reward":"0"})"},
      {"KeyEnvelope", std::make_unique<KeyEnvelope>(), "{}"},
      {"MetadataEntry", std::make_unique<MetadataEntry>(), "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.m->ToJson(proto::JsonStyle::kPlain).dump(), c.want);
  }
  // Declaration order, not number order.
  MinerReceipt mr;
  mr.IntentId = "i";
  mr.UserEvm = "e";
  mr.User = "u";
  mr.MinerAddressEvm = "m";
  EXPECT_EQ(mr.ToJson(proto::JsonStyle::kPlain).dump(),
            R"({"intent_id":"i","miner_address_evm":"m","user":"u","user_evm":"e"})");
  // Snake-case keys in the plain form, numbers as numbers, only the amount when zero.
  ChallengeView ch;
  ch.ChallengeId = "a";
  ch.Nonce = 42;
  EXPECT_EQ(ch.ToJson(proto::JsonStyle::kPlain).dump(),
            R"({"challenge_id":"a","nonce":42,"reward":"0"})");
}

TEST(QueryViewsTest, SchemaPositions) {
  struct Case {
    std::unique_ptr<proto::Message> m;
    int index;
  } cases[] = {
      {std::make_unique<QueryIntentRequest>(), 0},
      {std::make_unique<QueryCommitSummaryResponse>(), 3},
      {std::make_unique<ErasurePolicy>(), 4},
      {std::make_unique<RepairTaskView>(), 9},
      {std::make_unique<MinerReceipt>(), 11},
      {std::make_unique<IntentView>(), 12},
      {std::make_unique<MinerView>(), 16},
      {std::make_unique<ChallengeView>(), 18},
      {std::make_unique<UploadSessionView>(), 26},
      {std::make_unique<CollectionFilter>(), 30},
      {std::make_unique<StorageProviderRecord>(), 34},
      {std::make_unique<QueryParamsRequest>(), 35},
      {std::make_unique<QueryReceiptsByShardRequest>(), 49},
      {std::make_unique<QueryChallengesResponse>(), 57},
      {std::make_unique<QueryChainStatsResponse>(), 73},
      {std::make_unique<QuerySolvencyResponse>(), 75},
      {std::make_unique<QueryRecordResponse>(), 85},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.m->FullName()));
    EXPECT_EQ(c.m->Descriptor().index_path, (std::vector<int>{c.index}));
  }
}

}  // namespace
}  // namespace zelk::storage
