/*
 * Checks the repair task, delete task and purge progress records, mainly the rules that decide
 * whether a value may be written or read. For the two tasks, a table edits one valid task per row
 * and expects either a width and a clean round trip or an exact error text. Each task carries an
 * id derived from some of its other fields, so a test that changes one of those must derive the id
 * again or it meets the id error instead. Further tests damage encoded bytes at fixed offsets and
 * send random valid tasks both ways.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/core/sha256.h"
#include "x/storage/types/records/epoch_id.h"
#include "x/storage/types/records/state_delete_task.h"
#include "x/storage/types/records/state_purge_progress.h"
#include "x/storage/types/records/state_repair_task.h"
#include "x/storage/types/records/tests/record_test_util.h"

namespace zelk::storage {
namespace {

using testing::ErrText;
using testing::Pow2;
using testing::Rand;

Hash Filled(uint8_t b) {
  Hash h;
  h.fill(b);
  return h;
}

// Segment and shard are parameters so that a row can move the task to another slot and still get a
// matching id. Setting the index afterwards would leave the old id in place.
RepairTask ValidRepair(uint16_t segment = 4, uint8_t shard = 2) {
  RepairTask t;
  t.SchemaVersion = 2;
  t.IntentID = Filled(0x11);
  t.SegmentIndex = segment;
  t.ShardIndex = shard;
  t.TaskID = RepairTaskID(t.IntentID, segment, shard);
  t.ShardHash = Filled(0x22);
  t.ShardSize = 4096;
  t.Reason = 1;
  t.Status = 1;
  t.Reward = core::BigInt(1000);
  t.CreatedAtUnix = 100;
  t.DeadlineUnix = 200;
  return t;
}

constexpr std::string_view kRepairBase = "invalid repair task: ";

TEST(RepairTaskTest, RulesTable) {
  struct Case {
    std::string name;
    std::function<void(RepairTask&)> change;
    std::string want;  // "" for valid
    size_t width = 0;  // of a valid record
  };
  // Most refusal rows break one rule and keep the rest valid. Where two are broken, the expected
  // text fixes the order: the created time is reported before the deadline. The epoch rows show
  // that an epoch number starts at 1, has no leading zeros and must fit 64 bits.
  const std::vector<Case> cases = {
      {"smallest", [](RepairTask& t) { t.Reward.reset(); }, "", 183},
      {"largest",
       [](RepairTask& t) {
         t.ShardCID = std::string(512, 'c');
         // The prefix has 6 characters and 2^64 - 1 has 20 digits, which makes the 26 bytes added
         // to the width.
         t.EpochID = "epoch_18446744073709551615";
       },
       "", 183 + 512 + 26},
      {"segment 150 shard 5 with a matching id", [](RepairTask& t) { t = ValidRepair(150, 5); }, "",
       183},
      {"reason 3 status 5 every time set",
       [](RepairTask& t) {
         t.Reason = 3;
         t.Status = 5;
         t.CompletedAtUnix = t.ClaimDeadlineUnix = t.RetainUntilUnix = INT64_MAX;
         t.AssigneeID = t.ProofLeafIndex = t.ProofLeafSize = UINT32_MAX;
         t.Reward = Pow2(128) - 1;
       },
       "", 183},
      {"schema 1", [](RepairTask& t) { t.SchemaVersion = 1; }, "schema 1"},
      {"segment 151", [](RepairTask& t) { t = ValidRepair(151, 0); }, "segment/shard out of range"},
      {"shard 6", [](RepairTask& t) { t = ValidRepair(0, 6); }, "segment/shard out of range"},
      {"id of another slot", [](RepairTask& t) { t.SegmentIndex = 5; },
       "task id does not derive from intent/segment/shard"},
      {"zero intent with the id of a zero intent",
       [](RepairTask& t) {
         t.IntentID = Hash{};
         // The id is derived again so that it does match. A zero intent is refused all the same,
         // and with the same text as a wrong id.
         t.TaskID = RepairTaskID(t.IntentID, t.SegmentIndex, t.ShardIndex);
       },
       "task id does not derive from intent/segment/shard"},
      {"CID 513", [](RepairTask& t) { t.ShardCID = std::string(513, 'c'); }, "CID length 513"},
      {"reason 0", [](RepairTask& t) { t.Reason = 0; }, "reason 0"},
      {"reason 4", [](RepairTask& t) { t.Reason = 4; }, "reason 4"},
      {"status 0", [](RepairTask& t) { t.Status = 0; }, "status 0"},
      {"status 6", [](RepairTask& t) { t.Status = 6; }, "status 6"},
      {"negative reward", [](RepairTask& t) { t.Reward = core::BigInt(-1); }, "negative reward"},
      {"epoch id 129", [](RepairTask& t) { t.EpochID = std::string(129, '1'); },
       "epoch id too long"},
      {"epoch id 128 passes the length and fails the parse",
       [](RepairTask& t) { t.EpochID = "epoch_" + std::string(122, '1'); },
       "invalid epoch distribution: epoch ID \"epoch_" + std::string(122, '1') +
           "\" is out of range"},
      {"epoch 0", [](RepairTask& t) { t.EpochID = "epoch_0"; },
       "invalid epoch distribution: epoch ID \"epoch_0\" is not canonical"},
      {"epoch with leading zero", [](RepairTask& t) { t.EpochID = "epoch_01"; },
       "invalid epoch distribution: epoch ID \"epoch_01\" is not canonical"},
      {"epoch without prefix", [](RepairTask& t) { t.EpochID = "1"; },
       "invalid epoch distribution: epoch ID \"1\" must start with \"epoch_\""},
      {"created and deadline negative",
       [](RepairTask& t) { t.CreatedAtUnix = t.DeadlineUnix = -1; }, "negative created timestamp"},
      {"deadline negative", [](RepairTask& t) { t.DeadlineUnix = -1; },
       "negative deadline timestamp"},
      {"completed negative", [](RepairTask& t) { t.CompletedAtUnix = -1; },
       "negative completed timestamp"},
      {"claim deadline negative", [](RepairTask& t) { t.ClaimDeadlineUnix = -1; },
       "negative claim deadline timestamp"},
      {"retention negative", [](RepairTask& t) { t.RetainUntilUnix = -1; },
       "negative retention timestamp"},
      {"reward 2^128 passes the rules and fails the writing",
       [](RepairTask& t) { t.Reward = Pow2(128); }, "reward: u128 overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepairTask t = ValidRepair();
    c.change(t);
    auto encoded = EncodeRepairTask(t);
    if (c.want.empty()) {
      ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
      EXPECT_EQ(encoded->size(), c.width);
      auto decoded = DecodeRepairTask(*encoded);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
      // An unset reward is written as zero and read back as a set zero, so the expected task must
      // be adjusted before the comparison.
      t.Reward = t.Reward.value_or(core::BigInt(0));
      EXPECT_EQ(*decoded, t);
      continue;
    }
    EXPECT_EQ(ErrText(encoded), std::string(kRepairBase) + c.want);
    // Besides the text, the error must match the base error, which is what callers can test for.
    EXPECT_TRUE(encoded.error().Is(ErrInvalidRepairTask()));
  }
}

TEST(RepairTaskTest, OverflowIsBothErrorsAndEpochErrorIsOnlyTheBase) {
  RepairTask t = ValidRepair();
  // The overflow is found while writing, after the rules have passed, and keeps both identities:
  // the invalid task and the u128 overflow.
  t.Reward = Pow2(128);
  auto r = EncodeRepairTask(t);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrInvalidRepairTask()));
  EXPECT_TRUE(r.error().Is(ErrU128Overflow()));
  t = ValidRepair();
  t.EpochID = "epoch_x";
  r = EncodeRepairTask(t);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrInvalidRepairTask()));
  // The epoch parser's message is copied into the text, but its error identity is not kept. Code
  // that looks for ErrInvalidEpochDistribution will not find it here.
  EXPECT_FALSE(r.error().Is(ErrInvalidEpochDistribution()));
}

TEST(RepairTaskTest, DecodeRefusals) {
  RepairTask t = ValidRepair();
  t.ShardCID = "bafy";
  t.EpochID = "epoch_3";
  const core::Bytes good = *EncodeRepairTask(t);
  // The fixed part takes 183 bytes, including the two length fields; "bafy" adds 4 and "epoch_3"
  // adds 7.
  ASSERT_EQ(good.size(), 183u + 4 + 7);
  auto decode = [](core::Bytes v) { return ErrText(DecodeRepairTask(v)); };
  // Input too short for a version reads as schema 0, so an empty value is an invalid task and not
  // a truncated one.
  EXPECT_EQ(decode({}), std::string(kRepairBase) + "schema 0");
  EXPECT_EQ(decode({0}), std::string(kRepairBase) + "schema 0");
  core::Bytes v = good;
  v.resize(72);  // inside the CID bytes
  EXPECT_EQ(decode(v), "truncated canonical value");
  // Truncation does not carry the invalid-task identity, so a caller that tests only for that one
  // would miss a short value.
  EXPECT_FALSE(DecodeRepairTask(v).error().Is(ErrInvalidRepairTask()));
  v = good;
  v.pop_back();
  EXPECT_EQ(decode(v), "truncated canonical value");
  v = good;
  v.push_back(0);
  EXPECT_EQ(decode(v), std::string(kRepairBase) + "trailing bytes");
  v = good;
  // The length field is two bytes with the high byte first: 2 * 256 + 1 = 513. It follows the
  // version, two 32-byte ids, the segment and the shard: 2 + 64 + 2 + 1 = 69.
  v[69] = 0x02;  // CID length 513
  v[70] = 0x01;
  EXPECT_EQ(decode(v), std::string(kRepairBase) + "CID length 513");
  v = good;
  // The epoch length sits at 181 when the CID is empty, and the 4 CID bytes push it to 185. The
  // value 129 is refused at the length field, although only 7 bytes follow. The wording differs
  // from the encoder's "epoch id too long".
  const size_t epoch_len_at = 181 + 4;
  v[epoch_len_at] = 0;
  v[epoch_len_at + 1] = 129;
  EXPECT_EQ(decode(v), std::string(kRepairBase) + "epoch id length 129");
  v = good;
  // Bytes 66 and 67 hold the segment, so this turns segment 4 into 5.
  v[67] = 5;  // another segment, the id not recomputed
  EXPECT_EQ(decode(v),
            std::string(kRepairBase) + "task id does not derive from intent/segment/shard");
  v = good;
  v[1] = 3;
  EXPECT_EQ(decode(v), std::string(kRepairBase) + "schema 3");
}

TEST(RepairTaskTest, RoundTripsRandomValidTasks) {
  Rand r(111);
  for (int i = 0; i < 300; ++i) {
    RepairTask t;
    t.SchemaVersion = 2;
    t.IntentID = r.Array<32>();
    // Sets one bit so that the intent cannot be all zeros, which the rules refuse.
    t.IntentID[0] |= 1;
    // Segments run from 0 to 150 and shards from 0 to 5, the ranges that the table tests at their
    // edges.
    t.SegmentIndex = static_cast<uint16_t>(r.Below(151));
    t.ShardIndex = static_cast<uint8_t>(r.Below(6));
    t.TaskID = RepairTaskID(t.IntentID, t.SegmentIndex, t.ShardIndex);
    t.ShardCID = r.Text(512);
    t.ShardHash = r.Array<32>();
    t.ShardSize = r.U64();
    t.Reason = static_cast<uint8_t>(1 + r.Below(3));
    t.Status = static_cast<uint8_t>(1 + r.Below(5));
    t.Reward = r.Amount128();
    // Shifting right by one clears the top bit, so the cast gives a time that is not negative. The
    // other times do the same.
    t.CreatedAtUnix = static_cast<int64_t>(r.U64() >> 1);
    t.DeadlineUnix = static_cast<int64_t>(r.U64() >> 1);
    t.CompletedAtUnix = static_cast<int64_t>(r.U64() >> 1);
    t.ClaimDeadlineUnix = static_cast<int64_t>(r.U64() >> 1);
    t.RetainUntilUnix = static_cast<int64_t>(r.U64() >> 1);
    t.AssigneeID = r.Int<uint32_t>();
    t.ProofLeafIndex = r.Int<uint32_t>();
    t.ProofLeafSize = r.Int<uint32_t>();
    // An epoch id is optional. Adding 1 keeps the number off 0, which is refused, and within 64
    // bits.
    if (r.Bool()) t.EpochID = "epoch_" + std::to_string(1 + r.Below(UINT64_MAX));
    SCOPED_TRACE(i);
    auto encoded = EncodeRepairTask(t);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
    EXPECT_EQ(encoded->size(), 183 + t.ShardCID.size() + t.EpochID.size());
    auto decoded = DecodeRepairTask(*encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    EXPECT_EQ(*decoded, t);
  }
}

// The id is derived last because it depends on fields set above it, among them the miner,
// generation, shard hash and reason.
DeleteTask ValidDelete(uint16_t segment = 3, uint8_t shard = 1, uint8_t reason = 1) {
  DeleteTask t;
  t.SchemaVersion = 2;
  t.IntentID = Filled(0x33);
  t.MinerID = 9;
  t.SegmentIndex = segment;
  t.ShardIndex = shard;
  t.Generation = 1;
  t.ShardHash = Filled(0x44);
  t.Reason = reason;
  t.Status = 1;
  t.CreatedAtUnix = 10;
  t.DeadlineUnix = 20;
  t.TaskID = DeleteTaskIDOf(t);
  return t;
}

constexpr std::string_view kDeleteBase = "invalid delete task: ";

TEST(DeleteTaskTest, RulesTable) {
  struct Case {
    std::string name;
    std::function<void(DeleteTask&)> change;
    std::string want;
    size_t width = 0;
  };
  // Wraps an edit so that the id is derived again after it, which lets the row reach the rule it
  // is meant for. The inner lambda holds its own copy of f, because it is called after rederive
  // has returned.
  auto rederive = [](std::function<void(DeleteTask&)> f) {
    return [f](DeleteTask& t) {
      f(t);
      t.TaskID = DeleteTaskIDOf(t);
    };
  };
  // Rows without rederive keep the old id. Changing the miner, reason, shard hash or generation
  // that way gives the id error, whereas generation 0 is refused before the id is compared. The
  // status and timestamp rows also keep the old id, yet still report their own rule.
  const std::vector<Case> cases = {
      {"smallest", [](DeleteTask&) {}, "", 149},
      {"largest", rederive([](DeleteTask& t) { t.ShardCID = std::string(512, 'q'); }), "",
       149 + 512},
      {"segment 150 shard 5", rederive([](DeleteTask& t) {
         t.SegmentIndex = 150;
         t.ShardIndex = 5;
       }),
       "", 149},
      {"drain, expired, far times", rederive([](DeleteTask& t) {
         t.Reason = 2;
         t.Status = 3;
         t.CompletedAtUnix = t.RetainUntilUnix = INT64_MAX;
         t.Generation = UINT64_MAX;
       }),
       "", 149},
      {"schema 3", [](DeleteTask& t) { t.SchemaVersion = 3; }, "schema 3"},
      {"generation 0 before the id", [](DeleteTask& t) { t.Generation = 0; },
       "generation must be nonzero"},
      {"reason changed", [](DeleteTask& t) { t.Reason = 2; },
       "task ID does not match obligation identity"},
      {"miner changed", [](DeleteTask& t) { t.MinerID = 10; },
       "task ID does not match obligation identity"},
      {"shard hash changed", [](DeleteTask& t) { t.ShardHash[0] ^= 1; },
       "task ID does not match obligation identity"},
      {"generation changed", [](DeleteTask& t) { t.Generation = 2; },
       "task ID does not match obligation identity"},
      {"segment 151 with a matching id", rederive([](DeleteTask& t) { t.SegmentIndex = 151; }),
       "segment/shard out of range"},
      {"shard 6 with a matching id", rederive([](DeleteTask& t) { t.ShardIndex = 6; }),
       "segment/shard out of range"},
      {"CID 513", rederive([](DeleteTask& t) { t.ShardCID = std::string(513, 'q'); }),
       "CID length 513"},
      {"reason 3 with a matching id", rederive([](DeleteTask& t) { t.Reason = 3; }), "reason 3"},
      {"reason 0 with a matching id", rederive([](DeleteTask& t) { t.Reason = 0; }), "reason 0"},
      {"status 0", [](DeleteTask& t) { t.Status = 0; }, "status 0"},
      {"status 4", [](DeleteTask& t) { t.Status = 4; }, "status 4"},
      {"created negative", [](DeleteTask& t) { t.CreatedAtUnix = -5; },
       "negative created timestamp"},
      {"deadline negative", [](DeleteTask& t) { t.DeadlineUnix = -5; },
       "negative deadline timestamp"},
      {"completed negative", [](DeleteTask& t) { t.CompletedAtUnix = -5; },
       "negative completed timestamp"},
      {"retention negative", [](DeleteTask& t) { t.RetainUntilUnix = -5; },
       "negative retention timestamp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteTask t = ValidDelete();
    c.change(t);
    auto encoded = EncodeDeleteTask(t);
    if (c.want.empty()) {
      ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
      EXPECT_EQ(encoded->size(), c.width);
      auto decoded = DecodeDeleteTask(*encoded);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
      // The whole task is compared with no adjustment, as this record has no optional amount like
      // the repair reward.
      EXPECT_EQ(*decoded, t);
      continue;
    }
    EXPECT_EQ(ErrText(encoded), std::string(kDeleteBase) + c.want);
    EXPECT_TRUE(encoded.error().Is(ErrInvalidDeleteTask()));
  }
}

TEST(DeleteTaskTest, DecodeRefusals) {
  const core::Bytes good = *EncodeDeleteTask(ValidDelete());
  auto decode = [](core::Bytes v) { return ErrText(DecodeDeleteTask(v)); };
  EXPECT_EQ(decode({}), std::string(kDeleteBase) + "schema 0");
  EXPECT_EQ(decode({0}), std::string(kDeleteBase) + "schema 0");
  core::Bytes v = good;
  v.resize(100);  // inside the shard hash
  EXPECT_EQ(decode(v), "truncated canonical value");
  v = good;
  v.push_back(0);
  EXPECT_EQ(decode(v), std::string(kDeleteBase) + "trailing bytes");
  v = good;
  // The CID length comes after the version, two 32-byte ids, the miner, the segment, the shard and
  // the generation: 2 + 64 + 4 + 2 + 1 + 8 = 81.
  v[81] = 0x02;  // CID length 513, refused at the length field
  v[82] = 0x01;
  EXPECT_EQ(decode(v), std::string(kDeleteBase) + "CID length 513");
  for (size_t at :
       {69u /* miner */, 80u /* generation */, 83u /* shard hash */, 115u /* reason */}) {
    SCOPED_TRACE(at);
    v = good;
    // Flipping bit 1 and not bit 0 matters for the generation: 1 ^ 1 would be 0, which is refused
    // ahead of the id. Reason 3 is out of range too, but that rule is checked after the id.
    v[at] ^= 2;  // reason 1 becomes 3, generation 1 becomes 3: neither is refused before the id
    EXPECT_EQ(decode(v), std::string(kDeleteBase) + "task ID does not match obligation identity");
  }
}

TEST(DeleteTaskTest, RoundTripsRandomValidTasks) {
  Rand r(112);
  for (int i = 0; i < 300; ++i) {
    DeleteTask t;
    t.SchemaVersion = 2;
    t.IntentID = r.Array<32>();
    t.MinerID = r.Int<uint32_t>();
    t.SegmentIndex = static_cast<uint16_t>(r.Below(151));
    t.ShardIndex = static_cast<uint8_t>(r.Below(6));
    // Setting the low bit keeps the generation from being 0, which is refused.
    t.Generation = r.U64() | 1;
    t.ShardCID = r.Text(512);
    t.ShardHash = r.Array<32>();
    t.Reason = static_cast<uint8_t>(1 + r.Below(2));
    t.Status = static_cast<uint8_t>(1 + r.Below(3));
    t.CreatedAtUnix = static_cast<int64_t>(r.U64() >> 1);
    t.DeadlineUnix = static_cast<int64_t>(r.U64() >> 1);
    t.CompletedAtUnix = static_cast<int64_t>(r.U64() >> 1);
    t.RetainUntilUnix = static_cast<int64_t>(r.U64() >> 1);
    // Must follow the assignments above, or the id would describe an unfinished task.
    t.TaskID = DeleteTaskIDOf(t);
    SCOPED_TRACE(i);
    auto encoded = EncodeDeleteTask(t);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
    // With an empty CID the record takes 149 bytes, and each CID byte adds one.
    EXPECT_EQ(encoded->size(), 149 + t.ShardCID.size());
    auto decoded = DecodeDeleteTask(*encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    EXPECT_EQ(*decoded, t);
  }
}

TEST(PurgeProgressTest, Table) {
  // The value is a two-byte schema of 2 and a two-byte slot, both with the high byte first: 900 is
  // 3 * 256 + 132, or 0x03 0x84.
  EXPECT_EQ(*EncodePurgeProgress({900}), (core::Bytes{0x00, 0x02, 0x03, 0x84}));
  EXPECT_EQ(*EncodePurgeProgress({0}), (core::Bytes{0x00, 0x02, 0x00, 0x00}));
  EXPECT_EQ(DecodePurgeProgress(core::Bytes{0x00, 0x02, 0x03, 0x84})->NextSlot, 900);
  // 900 is the last slot accepted, so 901 is the first refused, on encoding and on decoding alike.
  // That error has no detail after the base text.
  auto over = EncodePurgeProgress({901});
  EXPECT_EQ(ErrText(over), "invalid purge progress");
  EXPECT_TRUE(over.error().Is(ErrInvalidPurgeProgress()));
  // The width is checked before the schema, so an empty value reports width 0, unlike the task
  // decoders, which report schema 0.
  struct Case {
    core::Bytes value;
    std::string want;
  } cases[] = {
      {{0x00, 0x02, 0x03, 0x85}, "invalid purge progress"},
      {{0x00, 0x02, 0x03}, "invalid purge progress: width 3"},
      {{0x00, 0x02, 0x03, 0x84, 0x00}, "invalid purge progress: width 5"},
      {{}, "invalid purge progress: width 0"},
      {{0x00, 0x01, 0x00, 0x01}, "invalid purge progress: schema 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = DecodePurgeProgress(c.value);
    EXPECT_EQ(ErrText(r), c.want);
    // Here a wrong width also carries the base error, whereas a cut repair task does not.
    EXPECT_TRUE(r.error().Is(ErrInvalidPurgeProgress()));
  }
  // The range is small enough to try each slot, both ends included.
  for (uint16_t slot = 0; slot <= 900; ++slot) {
    auto b = EncodePurgeProgress({slot});
    ASSERT_TRUE(b.has_value());
    ASSERT_EQ(DecodePurgeProgress(*b)->NextSlot, slot);
  }
}

}  // namespace
}  // namespace zelk::storage
