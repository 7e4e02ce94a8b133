// The storage query views and messages: empty encodings, field order, reserved numbers,
// merging, error texts, JSON forms and schema positions.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/hex.h"
#include "platform/core/bigint.h"
#include "platform/proto/json.h"
#include "platform/proto/registry.h"
#include "proto/tests/message_test_util.h"
#include "proto/zelk/storage/query.zpb.h"

namespace zelk::storage {
namespace {

using proto::testing::Hex;
using proto::testing::JsonKeys;

// Pins the wire, JSON and text behaviour of the storage query messages with literal expectations
// instead of round trips. Tests build or decode a message, then compare its hex, JSON dump, text
// form or error text with a fixed string, often from a table whose entries are named in failures
// through SCOPED_TRACE. Tests that create a view by name must register the query schema first; the
// others construct the C++ types directly. Field number decides the order of the bytes, while
// declaration order decides the JSON and text forms, and the tests keep the two apart.
const auto& EncView = proto::testing::EncodedHex;

// An unset amount is still written, as the one-character text 0, so an empty view can have a
// non-empty encoding. In IntentView, 720130 is tag 0x72 (field 14, length-delimited), length 1 and
// byte 0x30. The two-byte tag b204 is 4 * 128 + 0x32 = 562, which is field 70.
TEST(QueryViewsTest, EmptyEncodings) {
  // Emplace makes the optional record present without filling it. Presence alone must add 5a00,
  // field 11 with length 0, in front of the amounts.
  IntentView with_erasure;
  with_erasure.Erasure.Emplace();
  // A default share still encodes its two zero amounts at 3 bytes each, so the tranche gains 2a06
  // followed by those 6 bytes.
  DealReleaseTrancheView tranche_with_share;
  tranche_with_share.Shares.emplace_back();
  // Each entry owns its message through a base pointer because the concrete types differ. Records
  // held by value are written even when empty: MinerView closes with fa0209, field 47 holding the
  // 9 bytes of an empty MinerDrain, and QueryCollectionResponse gives 0a00.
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
    EXPECT_EQ(EncView(*c.m), c.want);
  }
}

TEST(QueryViewsTest, FieldsInNumberOrder) {
  MinerView miner;
  miner.MinerId = 7;
  miner.MinerAddressEvm = std::string(42, 'x');
  const std::string m = EncView(miner);
  // Both fields have higher numbers than the amounts and the drain, so they form the tail. MinerId
  // takes 3 bytes (a803 for field 53, then 07). The address takes 3 bytes of tag and length (b203
  // for field 54, 2a for 42) plus 42 of text. The sum is doubled because a byte is two hex digits.
  EXPECT_EQ(m.substr(m.size() - 2 * (3 + 3 + 42)),
            "a80307"
            "b2032a" +
                core::HexEncode(core::Bytes(42, 'x')));

  MinerReceipt r;
  // A negative integer is sign-extended to 64 bits before it is written as a varint, so -1 costs
  // ten bytes after tag 28.
  r.SegmentIndex = -1;
  EXPECT_EQ(EncView(r), "28ffffffffffffffffff01");
  // Zero is the default and drops off the wire, which leaves the path alone in the next
  // expectation.
  r.SegmentIndex = 0;
  r.MerklePath = {"a", ""};
  // Elements of a repeated field are written even when empty, or the list would come back shorter.
  // Here b2010161 is "a" under field 22 and b20100 is the empty element.
  EXPECT_EQ(EncView(r), "b2010161b20100");

  MinerExitBlocker b;
  b.Code = "active_storage";
  b.Detail = "miner still holds active storage";
  // The code has 14 characters and the detail 32, each with one byte of tag and one of length: 50
  // bytes, so 100 hex digits.
  EXPECT_EQ(EncView(b).size(), 100u);
  EXPECT_EQ(EncView(b).substr(0, 4), "0a0e");

  CollectionFilter f;
  f.Kind = "doc";
  f.Limit = 10;
  f.Reverse = true;
  // Tags 0a, 30 and 38 are fields 1, 6 and 7. The unset fields leave no trace between them.
  EXPECT_EQ(EncView(f), "0a03646f63300a3801");

  IntentView v;
  v.FinalizedAtUnix = 1;
  v.ReleaseTranches.emplace_back();
  v.UserEvm = "u";
  const std::string iv = EncView(v);
  // ... 88 04 01 (65), 92 04 06 ... (66), b2 04 01 30 (70), c2 04 01 75 (72) last.
  EXPECT_NE(iv.find("880401"
                    "9204061a0130220130"),
            std::string::npos);
  // Tag c204 is field 72, followed by length 1 and 0x75 for "u": four bytes, hence eight hex
  // digits.
  EXPECT_EQ(iv.substr(iv.size() - 8), "c2040175");
}

TEST(QueryViewsTest, ReadingMergesAndSkipsReserved) {
  // Field 28 (varint) and 63 (bytes) are reserved in IntentView and skipped.
  IntentView v;
  // Tag e001 is 224 = 28 * 8 and fa03 is 506 = 63 * 8 + 2. A skipped field must still be consumed
  // to its exact end, by varint or by length, or the 0a0161 behind it would not land on IntentId.
  ASSERT_TRUE(v.Unmarshal(Hex("e00101"
                              "fa030161"
                              "0a0161"))
                  .has_value());
  EXPECT_EQ(v.IntentId, "a");
  // Field 7 of MinerView is reserved.
  MinerView m;
  // Field 47 occurs twice: 0801 sets field 1 of the drain and 4801 sets field 9. A singular record
  // merges its occurrences, so the second must not reset what the first one set.
  ASSERT_TRUE(m.Unmarshal(Hex("3801"
                              "fa02020801"
                              "fa02024801"))
                  .has_value());
  EXPECT_TRUE(m.Drain.Active);
  EXPECT_EQ(m.Drain.MigratedBytes, 1u);
  // Two metadata occurrences, the second empty.
  DataRecord rec;
  // A repeated record appends one element per occurrence instead of merging. The empty 5a00
  // therefore becomes a second default entry and has to survive encoding again.
  ASSERT_TRUE(rec.Unmarshal(Hex("5a030a0161"
                                "5a00"))
                  .has_value());
  ASSERT_EQ(rec.Metadata.size(), 2u);
  EXPECT_EQ(EncView(rec),
            "5a030a0161"
            "5a00");
  // CollectionFilter reverse from varint 2, negative limit as ten bytes.
  CollectionFilter f;
  // The input gives field 7 before field 6, so decoding may not depend on number order. Any
  // non-zero varint reads as true, and encoding such a value again would write 1.
  ASSERT_TRUE(f.Unmarshal(Hex("3802"
                              "30ffffffffffffffffff01"))
                  .has_value());
  EXPECT_TRUE(f.Reverse);
  EXPECT_EQ(f.Limit, -1);
}

// The first byte or two of each input decide the error. 12 is field 2 with wire type 2 where a
// varint is expected, 0c is field 1 with wire type 4, and 02 is field number 0. In the last case
// 5a02 opens a metadata entry and 08 is its field 1 as a varint, so the error names the inner
// field Key and adds nothing about the outer message.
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
      {"inner metadata", std::make_unique<DataRecord>(), "5a020801",
       "proto: wrong wireType = 0 for field Key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = c.m->Unmarshal(Hex(c.hex));
    // This has to stop the test, because the error is read on the next line and exists only after
    // a failure.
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
  // Comparing dumped text rather than parsed objects is what makes the key order part of the
  // check.
  EXPECT_EQ(mr.ToJson(proto::JsonStyle::kPlain).dump(),
            R"({"intent_id":"i","miner_address_evm":"m","user":"u","user_evm":"e"})");
  // Snake-case keys in the plain form, numbers as numbers, only the amount when zero.
  ChallengeView ch;
  ch.ChallengeId = "a";
  ch.Nonce = 42;
  EXPECT_EQ(ch.ToJson(proto::JsonStyle::kPlain).dump(),
            R"({"challenge_id":"a","nonce":42,"reward":"0"})");
}

// The plain form of each empty view keeps exactly the keys without the omit-when-empty mark:
// the amounts ("0"), the records held by value and the by-value lists (null), in member order.
TEST(QueryViewsTest, PlainJsonKeysOfEveryEmptyView) {
  // The rows follow the schema order. An empty key list means that the empty view prints as an
  // object without members.
  const struct {
    const char* view;
    const char* keys;
  } cases[] = {
      {"ErasurePolicy", ""},
      {"SegmentPlanView", ""},
      {"StoragePolicy", ""},
      {"EncryptionMetadata", ""},
      {"RepairPool", "locked_fee"},
      {"RepairTaskView", "reward"},
      {"StorageAssignment", ""},
      {"MinerReceipt", ""},
      {"IntentView",
       "locked_fee,paid_fee,refunded_fee,burned_fee,release_tranches,service_reserve"},
      {"DealReleaseTrancheView", "total,released,shares"},
      {"DealReleaseShareView", "share,released"},
      {"MinerDrain", "escrow,fee_per_gib,min_task_fee"},
      {"MinerView",
       "stake,rewards,storage_rewards,repair_rewards,retrieval_rewards,pending_miner_release,"
       "total_slashed,drain"},
      {"DeleteTaskView", "reward"},
      {"ChallengeView", "reward"},
      {"RewardPoolsView",
       "storage_pool_remaining,retrieval_pool_remaining,validator_pool_remaining,"
       "foundation_pool_remaining,permanent_fund_remaining,storage_fee_pool,"
       "permanent_fund_injected,slashed_compensation,pending_miner_release,"
       "airdrop_pool_remaining"},
      {"Epoch", "rewards_paid"},
      {"MiningRewardBucketView", "total,released"},
      {"MiningRewardsView", "buckets,total_earned,total_released,claimable"},
      {"PasscodeKDF", ""},
      {"KeyEnvelope", ""},
      {"UploadSessionFeeSnapshot",
       "base_fee_per_byte_per_day,fixed_fee_per_intent,create_intent_fee_per_gib,"
       "create_intent_fee_floor,batch_commit_fee,finalize_fee,min_cancellation_fee"},
      {"UploadSessionView",
       "total_locked,fee_remaining,gas_budget,fee_snapshot,refunded_fee,refunded_gas,"
       "client_ref_fee_budget,client_ref_gas_budget"},
      {"MetadataEntry", ""},
      {"DataCollection", ""},
      {"DataRecord", ""},
      {"CollectionFilter", ""},
      {"SolvencyComponent", "amount"},
      {"MinerPendingIntent", ""},
      {"MinerExitBlocker", ""},
      {"StorageProviderRecord", ""},
  };
  // Guards against a lost or extra row. SchemaPositions puts ErasurePolicy at 4 and
  // StorageProviderRecord at 34, and 34 - 4 + 1 = 31 rows fill that span.
  ASSERT_EQ(std::size(cases), 31u);
  // NewMessage finds types by name in the registry, so this must come before the loop. Another
  // test here registers the same file, so a repeated call in one process has to succeed too,
  // whichever test runs first.
  ASSERT_TRUE(RegisterQueryProtoFile().has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    std::unique_ptr<proto::Message> m = proto::NewMessage(std::string("zelk.storage.") + c.view);
    ASSERT_NE(m, nullptr);
    const proto::Json j = m->ToJson(proto::JsonStyle::kPlain);
    // The expected text is comma-joined, so this checks the order of the keys as well as their
    // presence.
    EXPECT_EQ(JsonKeys(j), c.keys);
    for (auto it = j.begin(); it != j.end(); ++it) {
      SCOPED_TRACE(it.key());
      // The values are limited to three forms: an amount as the string 0, a null list, or a nested
      // object. A number or a false among them would mean that a plain field had lost its
      // omit-when-empty mark.
      EXPECT_TRUE(*it == "0" || it->is_null() || it->is_object()) << it->dump();
    }
  }
}

// Filled views: declaration order (not number order), bytes-free texts, numbers as numbers,
// nested views in their own plain form, nullable records and lists left out only when empty.
TEST(QueryViewsTest, PlainJsonOfFilledViews) {
  IntentView v;
  v.IntentId = "intent_01";
  v.UserEvm = "0xAb";
  v.User = "cosmos1u";
  v.FileSize = 1 << 20;
  // The empty root must stay in the printed list, since dropping it would shift the position of
  // "r".
  v.SegmentRoots = {"", "r"};
  v.Erasure.Emplace();
  // This is -(2^128 + 1), too wide for 128-bit arithmetic, so the printed digits show that the
  // amount passes through without truncation.
  v.LockedFee = core::BigInt("-340282366920938463463374607431768211457");
  // Each emplace_back returns the new element, so the chain builds one tranche holding one share.
  // The amounts left unset in both print as 0.
  v.ReleaseTranches.emplace_back().Shares.emplace_back().MinerAddressEvm = "0xM";
  v.FinalizedAtUnix = 1700000000;
  v.CommitFeeCharged = true;
  EXPECT_EQ(v.ToJson(proto::JsonStyle::kPlain).dump(),
            R"({"intent_id":"intent_01","user":"cosmos1u","user_evm":"0xAb","file_size":1048576,)"
            R"("segment_roots":["","r"],"erasure":{},)"
            R"("locked_fee":"-340282366920938463463374607431768211457","paid_fee":"0",)"
            R"("refunded_fee":"0","burned_fee":"0","release_tranches":[{"total":"0",)"
            R"("released":"0","shares":[{"miner_address_evm":"0xM","share":"0","released":"0"}]}],)"
            R"("finalized_at_unix":1700000000,"service_reserve":"0","commit_fee_charged":true})");

  MinerView m;
  m.MinerAddress = "cosmos1m";
  m.MinerAddressEvm = "0xE";
  m.PeerAddrs = {"/ip4/203.0.113.7/tcp/4001"};
  m.Drain.Active = true;
  // The largest unsigned 64-bit value, 2^64 - 1. The plain form prints it unquoted, and a detour
  // through a signed integer or a double would change the digits.
  m.Drain.TargetBytes = 18446744073709551615u;
  m.MinerId = 3;
  EXPECT_EQ(m.ToJson(proto::JsonStyle::kPlain).dump(),
            R"({"miner_address":"cosmos1m","miner_address_evm":"0xE","stake":"0","rewards":"0",)"
            R"("storage_rewards":"0","repair_rewards":"0","retrieval_rewards":"0",)"
            R"("peer_addrs":["/ip4/203.0.113.7/tcp/4001"],"pending_miner_release":"0",)"
            R"("total_slashed":"0","drain":{"active":true,"escrow":"0","fee_per_gib":"0",)"
            R"("min_task_fee":"0","target_bytes":18446744073709551615},"miner_id":3})");

  ChallengeView ch;
  ch.MinerAddress = "a";
  ch.MinerAddressEvm = "b";
  ch.ShardHash = "c";
  // Set before Expired but printed after it, because the order of assignment has no influence on
  // the output.
  ch.LeafIndices = {1, -1};
  ch.Expired = true;
  EXPECT_EQ(ch.ToJson(proto::JsonStyle::kPlain).dump(),
            R"({"miner_address":"a","miner_address_evm":"b","shard_hash":"c","reward":"0",)"
            R"("expired":true,"leaf_indices":[1,-1]})");

  DataCollection dc;
  dc.Metadata.emplace_back().Key = "k";
  EXPECT_EQ(dc.ToJson(proto::JsonStyle::kPlain).dump(), R"({"metadata":[{"key":"k"}]})");

  // A request's bytes are standard base64 text with padding.
  QueryIntentRequest r;
  // The bytes fb ff fe split into the 6-bit values 62, 63, 63, 62, which give +//+, and the single
  // 00 gives AA with two padding signs. These are the two characters in which the URL variant of
  // base64 differs.
  r.IntentId = {0xfb, 0xff, 0xfe, 0x00};
  EXPECT_EQ(r.ToJson(proto::JsonStyle::kPlain).dump(), R"({"intent_id":"+//+AA=="})");
  // A response holds its view by value even when empty; a list response shows null.
  EXPECT_EQ(QueryRepairTaskResponse().ToJson(proto::JsonStyle::kPlain).dump(),
            R"({"task":{"reward":"0"}})");
  EXPECT_EQ(QueryRepairTasksResponse().ToJson(proto::JsonStyle::kPlain).dump(),
            R"({"tasks":null})");
}

// The protobuf JSON mapping: lowerCamel or schema names, 64-bit integers as strings or numbers,
// amounts only as strings, unknown keys refused by name (the chain records stay strict).
TEST(QueryViewsTest, ProtoJsonReading) {
  UploadSessionView s;
  // One object mixes both name spellings and both integer forms on purpose, down into the nested
  // fee snapshot.
  ASSERT_TRUE(proto::UnmarshalJson(R"({"sessionId":"ab","user_evm":"0x1","expiresUnix":"-5",
      "created_at_unix":7,"feeSnapshot":{"permanentReserveBps":250,"finalize_fee":"0x10"},
      "totalLocked":"+12","intentCount":"3"})",
                                   s)
                  .has_value());
  EXPECT_EQ(s.SessionId, "ab");
  EXPECT_EQ(s.UserEvm, "0x1");
  EXPECT_EQ(s.ExpiresUnix, -5);
  EXPECT_EQ(s.CreatedAtUnix, 7);
  EXPECT_EQ(s.FeeSnapshot.PermanentReserveBps, 250u);
  // Amount text may carry a base prefix or a plus sign: 0x10 reads as 16 and +12 as 12.
  EXPECT_EQ(*s.FeeSnapshot.FinalizeFee, 16);
  EXPECT_EQ(*s.TotalLocked, 12);
  EXPECT_EQ(s.IntentCount, 3u);
  // An absent key leaves the amount unset rather than zero, a difference that the written forms
  // hide by printing 0.
  EXPECT_FALSE(s.GasBudget.has_value());

  // Two inputs lie one past a limit: 4294967296 is 2^32 and 9223372036854775808 is 2^63. Value
  // errors give the schema name of the field even when the key came in lowerCamel, while an
  // unknown key is echoed as it was written, together with the type that refused it.
  const struct {
    const char* json;
    const char* err;
  } refusals[] = {
      {R"({"retrievalEndowmentPerGb":"1"})",
       "proto: unknown field \"retrievalEndowmentPerGb\" in zelk.storage.UploadSessionView"},
      {R"({"feeSnapshot":{"retrieval_endowment_per_gb":"1"}})",
       "proto: unknown field \"retrieval_endowment_per_gb\" in "
       "zelk.storage.UploadSessionFeeSnapshot"},
      {R"({"gasBudget":5})", "json: cannot unmarshal number into Go value of type string"},
      {R"({"refunded_gas":"5 wei"})", "math/big: cannot unmarshal \"5 wei\" into a *big.Int"},
      {R"({"intentCount":"-1"})", "proto: bad value for field \"intent_count\": negative value"},
      {R"({"intentCount":"4294967296"})",
       "proto: bad value for field \"intent_count\": integer out of range"},
      {R"({"expiresUnix":"9223372036854775808"})",
       "proto: bad value for field \"expires_unix\": integer out of range"},
      {R"({"expiresUnix":"1e3"})",
       "proto: bad value for field \"expires_unix\": not an integer: 1e3"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.json);
    // A new target for each row keeps whatever a refused input may have set away from the next
    // one.
    UploadSessionView v;
    auto st = proto::UnmarshalJson(c.json, v);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.err);
  }
}

// Positions count from zero within the query schema file, so inserting a message shifts the
// expected index of each one declared after it.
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
    // A path with one element denotes a top-level message; a nested one would need its parent's
    // index in front.
    EXPECT_EQ(c.m->Descriptor().index_path, (std::vector<int>{c.index}));
  }
}

// Where a view declares a field ahead of lower numbers, its text form keeps the declaration:
// the earlier-declared field comes first although the binary form writes it later.
TEST(QueryViewsTest, TextFormFollowsDeclarationOrder) {
  struct Case {
    const char* view;
    const char* declared_first;  // the higher field number
    const char* declared_next;
  } cases[] = {
      {"IntentView", "user_evm", "file_name"},
      {"ChallengeView", "miner_address_evm", "shard_hash"},
      {"MinerView", "miner_address_evm", "public_key"},
      {"KeyEnvelope", "recipient_evm", "recipient_type"},
      {"UploadSessionView", "gas_account_evm", "client_ref"},
      {"DataRecord", "user_evm", "intent_id"},
  };
  ASSERT_TRUE(RegisterQueryProtoFile().has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    std::unique_ptr<proto::Message> m = proto::NewMessage(std::string("zelk.storage.") + c.view);
    ASSERT_NE(m, nullptr);
    // The later-declared key is given first, so the order seen in the text cannot simply be the
    // order of the input.
    ASSERT_TRUE(m->FromJson({{c.declared_next, "b"}, {c.declared_first, "a"}}).has_value());
    const std::string text = m->String();
    const std::string first = std::string(c.declared_first) + ":\"a\"";
    const std::string next = std::string(c.declared_next) + ":\"b\"";
    // Both searches must succeed before the comparison. A failed find returns npos, the largest
    // size_t, and a missing second field would then pass the less-than check.
    ASSERT_NE(text.find(first), std::string::npos) << text;
    ASSERT_NE(text.find(next), std::string::npos) << text;
    EXPECT_LT(text.find(first), text.find(next)) << text;
  }
}

}  // namespace
}  // namespace zelk::storage
