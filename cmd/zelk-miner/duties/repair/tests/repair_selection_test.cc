/*
 * Pins down how a miner chooses repair tasks: how many bytes it can still take on, whether it is
 * eligible at a given time, which tasks it wants, and where in the pending list it begins. The
 * table tests start from a miner and a task that pass, apply one edit, and state the answer.
 * WantRepairTask gets its facts through RepairSelectionInputs, where the miner's own record comes
 * from a callback, so the tests can also count how often that record is read.
 */
#include "cmd/zelk-miner/duties/repair/repair_selection.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace zelk::miner {
namespace {

// The miner's own address in both written forms. A task may name a miner in either, and in either
// letter case, as the drain case below does.
constexpr const char* kOwn = "cosmos1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqnrql8a";
constexpr const char* kOwnHex = "0x0000000000000000000000000000000000000000";
constexpr int64_t kNow = 1'800'000'000;

// Eligible at kNow under the TTLs used here: active, reachable, and announced ten seconds ago. Its
// 1,000,000 free bytes are the limit that the weight case exceeds by one.
storage::MinerView ActiveMiner() {
  storage::MinerView v;
  v.MinerAddress = "cosmos1other";
  v.Status = "active";
  v.Endpoint = "https://miner.example.org";
  v.CapacityBytes = 1'000'000;
  v.LastAnnouncedAtUnix = kNow - 10;
  return v;
}

// Wanted as it stands. The size of 1000 sets the disk need at 2000, and the deadline is left
// unset, which does not count as passed.
storage::RepairTaskView PendingTask() {
  storage::RepairTaskView t;
  t.TaskId = "repair_x";
  t.IntentId = "intent";
  t.ShardHash = "ab";
  t.ShardSize = 1000;
  t.Reason = "missing_shard";
  t.Status = "pending";
  t.Reward = core::BigInt(5);
  return t;
}

TEST(RepairSelectionTest, WeightIsTheFreeAssignableBytes) {
  RepairEligibility e;
  e.rec.CapacityBytes = 1'000'000;
  e.rec.UsedBytes = 600'000;
  e.rec.ReservedBytes = 300'000;
  e.rec.CapacityPenaltyBytes = 50'000;
  // 1,000,000 less 600,000 used, 300,000 reserved and 50,000 penalty. Neither a stake nor a rate
  // per token is set yet, so the declared capacity counts in full.
  EXPECT_EQ(RepairAssignmentWeightBytes(e), 50'000u);
  // A stake of 8 OST at 100,000 bytes per OST caps the capacity at 800,000.
  e.rec.Stake = core::BigInt("8000000000000000000");
  e.params.RewardCapacityBytesPerOst = 100'000;
  // 900,000 bytes are already used or reserved, more than the 800,000 the stake covers, so the
  // result stops at zero instead of wrapping round.
  EXPECT_EQ(RepairAssignmentWeightBytes(e), 0u);
  // A stake that covers more than the declared capacity leaves it.
  e.rec.Stake = core::BigInt("80000000000000000000");
  EXPECT_EQ(RepairAssignmentWeightBytes(e), 50'000u);
  // Under one whole token the stake covers nothing.
  e.rec.Stake = core::BigInt("999999999999999999");
  EXPECT_EQ(RepairAssignmentWeightBytes(e), 0u);

  RepairEligibility empty;
  // With no capacity declared and nothing stored the weight is 1, not 0; a single used byte takes
  // even that away.
  EXPECT_EQ(RepairAssignmentWeightBytes(empty), 1u);
  empty.rec.UsedBytes = 1;
  EXPECT_EQ(RepairAssignmentWeightBytes(empty), 0u);
  RepairEligibility full;
  full.rec.CapacityBytes = 10;
  // Added in 64 bits, this and the 5 reserved bytes would wrap to 4 and seem to leave 6 of the 10
  // free. Expecting 0 rules that out.
  full.rec.UsedBytes = UINT64_MAX;
  full.rec.ReservedBytes = 5;
  EXPECT_EQ(RepairAssignmentWeightBytes(full), 0u);
}

TEST(RepairSelectionTest, EligibleNow) {
  struct Case {
    const char* name;
    std::function<void(storage::MinerView&)> edit;
    // An announcement exactly this many seconds old still counts, and one a second older does not.
    // Zero turns the test off, so even a miner that never announced passes.
    int64_t ttl;
    bool want;
  } cases[] = {
      {"active and announced", [](auto&) {}, 60, true},
      {"not active", [](auto& v) { v.Status = "jailed"; }, 60, false},
      {"loopback endpoint and no peer", [](auto& v) { v.Endpoint = "http://127.0.0.1:9"; }, 60,
       false},
      {"one failure", [](auto& v) { v.ConsecutiveFailures = 1; }, 60, false},
      {"suspended", [](auto& v) { v.DeliverySuspendUntilUnix = kNow + 1; }, 60, false},
      {"suspension over", [](auto& v) { v.DeliverySuspendUntilUnix = kNow; }, 60, true},
      {"announcement too old", [](auto& v) { v.LastAnnouncedAtUnix = kNow - 61; }, 60, false},
      {"announcement at the ttl", [](auto& v) { v.LastAnnouncedAtUnix = kNow - 60; }, 60, true},
      {"never announced", [](auto& v) { v.LastAnnouncedAtUnix = 0; }, 60, false},
      {"no ttl", [](auto& v) { v.LastAnnouncedAtUnix = 0; }, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storage::MinerView v = ActiveMiner();
    c.edit(v);
    EXPECT_EQ(RepairMinerEligibleAt(kNow, c.ttl, v), c.want);
  }
}

TEST(RepairSelectionTest, TaskTestsInOrder) {
  struct Case {
    const char* name;
    std::function<void(storage::RepairTaskView&, RepairSelectionInputs&, RepairEligibility&)> edit;
    bool want;
    // How often the miner's record may be fetched. Zero means the task had to be refused on its
    // own fields, the reward or the disk alone, before the costlier read.
    int eligibility_reads;
  } cases[] = {
      {"taken", [](auto&, auto&, auto&) {}, true, 1},
      {"claimed", [](auto& t, auto&, auto&) { t.Status = "claimed"; }, false, 0},
      {"unknown reason", [](auto& t, auto&, auto&) { t.Reason = "whim"; }, false, 0},
      {"no shard hash", [](auto& t, auto&, auto&) { t.ShardHash.clear(); }, false, 0},
      {"negative shard", [](auto& t, auto&, auto&) { t.ShardIndex = -1; }, false, 0},
      {"deadline 0", [](auto& t, auto&, auto&) { t.DeadlineUnix = 0; }, true, 1},
      {"deadline now", [](auto& t, auto&, auto&) { t.DeadlineUnix = kNow; }, true, 1},
      {"deadline passed", [](auto& t, auto&, auto&) { t.DeadlineUnix = kNow - 1; }, false, 0},
      {"own drain (hex, upper case)",
       [](auto& t, auto&, auto&) { t.DrainMinerAddress = "0X0000000000000000000000000000000000000000"; },
       false, 0},
      {"own assignment", [](auto& t, auto&, auto&) { t.Assignee = kOwn; }, false, 0},
      {"reward 0", [](auto& t, auto&, auto&) { t.Reward = core::BigInt(0); }, false, 0},
      {"reward absent", [](auto& t, auto&, auto&) { t.Reward = std::nullopt; }, false, 0},
      {"reward 1 wei", [](auto& t, auto&, auto&) { t.Reward = core::BigInt(1); }, true, 1},
      {"below minimum",
       [](auto& t, auto& in, auto&) {
         // The minimum is inclusive: 9 is refused here and 10 is taken in the next case. A reward
         // of 0 is refused even when no minimum is set.
         in.min_reward = 10;
         t.Reward = core::BigInt(9);
       },
       false, 0},
      {"at minimum",
       [](auto& t, auto& in, auto&) {
         in.min_reward = 10;
         t.Reward = core::BigInt(10);
       },
       true, 1},
      {"disk exactly twice",
       [](auto&, auto& in, auto&) {
         // The free space must be at least twice the shard size, 2000 for 1000 bytes. The cases
         // that set no disk_free show that the test is skipped without one.
         in.disk_free = [] { return std::optional<core::Result<uint64_t>>(uint64_t{2000}); };
       },
       true, 1},
      {"disk one byte short",
       [](auto&, auto& in, auto&) {
         in.disk_free = [] { return std::optional<core::Result<uint64_t>>(uint64_t{1999}); };
       },
       false, 0},
      {"disk unreadable",
       [](auto&, auto& in, auto&) {
         // A failed reading refuses the task, unlike a missing reader, which lets it through.
         in.disk_free = [] {
           return std::optional<core::Result<uint64_t>>(core::Fail("statfs: no"));
         };
       },
       false, 0},
      {"own drain active", [](auto&, auto&, auto& e) { e.rec.Drain.Active = true; }, false, 1},
      {"not eligible", [](auto&, auto&, auto& e) { e.rec.ConsecutiveFailures = 1; }, false, 1},
      {"weight too small", [](auto& t, auto&, auto&) { t.ShardSize = 1'000'001; }, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storage::RepairTaskView task = PendingTask();
    RepairEligibility e;
    e.rec = ActiveMiner();
    e.params.MinerAnnounceTtlSeconds = 300;
    RepairSelectionInputs in;
    in.own_address = kOwn;
    in.own_address_hex = kOwnHex;
    in.now_unix = kNow;
    c.edit(task, in, e);
    int reads = 0;
    // The callback returns a reference, so the value has to live outside the lambda for as long as
    // the selection may look at it.
    std::optional<RepairEligibility> held;
    in.eligibility = [&]() -> const std::optional<RepairEligibility>& {
      ++reads;
      held = e;
      return held;
    };
    EXPECT_EQ(WantRepairTask(in, task), c.want);
    EXPECT_EQ(reads, c.eligibility_reads);
  }
}

TEST(RepairSelectionTest, AFailedEligibilityReadRejects) {
  RepairSelectionInputs in;
  in.now_unix = kNow;
  const std::optional<RepairEligibility> none;
  // An empty optional stands for a record that could not be read; the task is then refused rather
  // than judged on unknown capacity.
  in.eligibility = [&]() -> const std::optional<RepairEligibility>& { return none; };
  EXPECT_FALSE(WantRepairTask(in, PendingTask()));
}

TEST(RepairScanStartTest, MinersBeginTheirWalksApart) {
  // An empty list must not lead to a remainder by zero.
  EXPECT_EQ(RepairScanStart("cosmos1anyone", 0), 0u);
  EXPECT_EQ(RepairScanStart("cosmos1anyone", 1), 0u);
  // Twenty-eight miners over 282 pending tasks: each begins at its own place, the same on every
  // scan, and no three begin at one task.
  constexpr size_t kTasks = 282;
  std::map<size_t, int> starts;
  for (int m = 0; m < 28; ++m) {
    const std::string address = "cosmos1miner" + std::to_string(m);
    const size_t start = RepairScanStart(address, kTasks);
    EXPECT_LT(start, kTasks);
    EXPECT_EQ(RepairScanStart(address, kTasks), start);
    ++starts[start];
  }
  // At least 24 different starts among 28 miners allow four shared places at most, and the next
  // check keeps each of those to a pair.
  EXPECT_GE(starts.size(), 24u);
  for (const auto& [start, miners] : starts) EXPECT_LE(miners, 2) << start;
}

}  // namespace
}  // namespace zelk::miner
