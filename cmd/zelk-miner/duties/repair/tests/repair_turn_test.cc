/*
 * Covers the order in which miners take turns at a repair task and how long each waits.
 * RepairPeers reduces the registry to the miners eligible now, RepairSegmentFullHolders names
 * those that should stand back, RepairTaskRank places one miner among them for one task, and
 * RepairTurnWait and RepairTurnReached turn that rank into time. Miners work out the order
 * separately, so the tests insist that the same inputs give one distinct rank to each.
 */
#include "cmd/zelk-miner/duties/repair/repair_turn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/address_conversion.h"

namespace zelk::miner::repair_turn_test {
namespace {

constexpr int64_t kNow = 1'800'000'000;
constexpr const char* kHex = "0x00000000000000000000000000000000000000a7";

storage::MinerView Eligible(std::string address) {
  storage::MinerView v;
  v.MinerAddress = std::move(address);
  v.Status = "active";
  v.Endpoint = "https://miner.example.org";
  v.CapacityBytes = 1'000'000;
  v.LastAnnouncedAtUnix = kNow - 10;
  return v;
}

// The 1000 bytes are far below the weight that Peers gives, so each peer has room unless a test
// lowers it.
storage::RepairTaskView Task(std::string id) {
  storage::RepairTaskView t;
  t.TaskId = std::move(id);
  t.ShardSize = 1000;
  t.CreatedAtUnix = kNow;
  return t;
}

std::vector<RepairPeer> Peers(int n) {
  std::vector<RepairPeer> out;
  for (int i = 0; i < n; ++i) out.push_back({"cosmos1miner" + std::to_string(i), 1'000'000});
  return out;
}

TEST(RepairTurnTest, PeersAreTheMinersEligibleNowWithTheirRoom) {
  storage::Params params;
  params.MinerAnnounceTtlSeconds = 60;
  std::vector<storage::MinerView> miners = {Eligible("cosmos1a"), Eligible("cosmos1b"),
                                            Eligible("cosmos1c"), Eligible("cosmos1d"),
                                            Eligible("cosmos1e")};
  // Leaves 600,000 free, the weight expected below. Of the other four, one has failures, one is
  // draining and one announced a second beyond the TTL, so two peers remain, in registry order.
  miners[0].UsedBytes = 400'000;
  miners[1].ConsecutiveFailures = 2;  // a holder that stopped answering
  miners[2].Drain.Active = true;
  miners[3].LastAnnouncedAtUnix = kNow - 61;
  const std::vector<RepairPeer> peers = RepairPeers(kNow, params, miners);
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0].address, "cosmos1a");
  EXPECT_EQ(peers[0].weight, 600'000u);
  EXPECT_EQ(peers[1].address, "cosmos1e");
  EXPECT_EQ(peers[1].weight, 1'000'000u);
}

TEST(RepairTurnTest, AMinerNotHeardFromForTwoAnnouncementsIsQuiet) {
  storage::Params params;
  params.MinerAnnounceTtlSeconds = 3600;
  // Has to stay below the TTL of 3600, or the miner just past it would be dropped as not eligible
  // instead of being listed as quiet.
  const int64_t quiet_after = kRepairPeerQuietAfter.count();
  struct Case {
    int64_t announced;  // 0: never
    bool quiet;
  } cases[] = {
      {kNow, false}, {kNow - quiet_after, false}, {kNow - quiet_after - 1, true}, {0, true},
  };
  for (const Case& c : cases) {
    storage::MinerView v = Eligible("cosmos1a");
    v.LastAnnouncedAtUnix = c.announced;
    // Under a TTL a miner that never announced is not listed at all, so its quiet flag can be seen
    // only with the TTL off.
    params.MinerAnnounceTtlSeconds = c.announced == 0 ? 0 : 3600;  // never announced: no TTL
    const std::vector<RepairPeer> peers = RepairPeers(kNow, params, {v});
    ASSERT_EQ(peers.size(), 1u) << c.announced;
    EXPECT_EQ(peers[0].quiet, c.quiet) << c.announced;
  }
}

// Quiet miners after those heard from, the segment's full holders after every other; each group
// in the task's order, one rank for each miner.
TEST(RepairTurnTest, QuietMinersThenFullHoldersComeLast) {
  std::vector<RepairPeer> peers = Peers(6);
  peers[2].quiet = true;
  peers[5].quiet = true;
  const std::vector<std::string> full = {peers[1].address, peers[5].address};
  // Being a full holder outweighs being quiet: miner 5 is both and belongs with miner 1. Miners 0,
  // 3 and 4 thus share ranks 0 to 2, miner 2 gets 3, and miners 1 and 5 share 4 and 5.
  const auto group = [](size_t m) { return m == 1 || m == 5 ? 2 : m == 2 ? 1 : 0; };
  for (int t = 0; t < 50; ++t) {
    const storage::RepairTaskView task = Task("repair_" + std::to_string(t));
    std::vector<size_t> ranks;
    for (const RepairPeer& p : peers) ranks.push_back(RepairTaskRank(task, p.address, "", peers, full));
    // Six different ranks from 0 to 5 mean that no two miners share a turn and no turn is left
    // without a miner.
    EXPECT_EQ(std::set<size_t>(ranks.begin(), ranks.end()), (std::set<size_t>{0, 1, 2, 3, 4, 5}));
    for (size_t a = 0; a < peers.size(); ++a) {
      for (size_t b = 0; b < peers.size(); ++b) {
        if (group(a) < group(b)) {
          EXPECT_LT(ranks[a], ranks[b]) << a << " " << b;
        }
        if (group(a) != group(b) || a == b) continue;
        // Within a group, the plain order of the task.
        EXPECT_EQ(ranks[a] < ranks[b], RepairTaskRank(task, peers[a].address, "", Peers(6)) <
                                           RepairTaskRank(task, peers[b].address, "", Peers(6)));
      }
    }
  }
}

// Every miner computes the same order: for each task the miners' ranks are 0 .. n-1, one each,
// and over many tasks each miner comes first for its share of them.
TEST(RepairTurnTest, EachTaskHasOneFirstMinerAndTheTasksSpread) {
  const std::vector<RepairPeer> peers = Peers(5);
  std::vector<int> first(peers.size(), 0);
  for (int t = 0; t < 500; ++t) {
    const storage::RepairTaskView task = Task("repair_" + std::to_string(t));
    std::set<size_t> ranks;
    for (size_t m = 0; m < peers.size(); ++m) {
      const size_t rank = RepairTaskRank(task, peers[m].address, "", peers);
      ranks.insert(rank);
      if (rank == 0) ++first[m];
    }
    EXPECT_EQ(ranks, (std::set<size_t>{0, 1, 2, 3, 4})) << task.TaskId;
  }
  for (size_t m = 0; m < peers.size(); ++m) {
    // 500 tasks over five miners average 100 each. The margin of 40 allows for uneven hashing but
    // catches an order that favours one miner.
    EXPECT_GT(first[m], 60) << peers[m].address;  // 100 expected
    EXPECT_LT(first[m], 140) << peers[m].address;
  }
}

TEST(RepairTurnTest, OnlyMinersThatCouldHoldTheShardComeFirst) {
  std::vector<RepairPeer> peers = Peers(4);
  // A task for which miner3 ranks last of the four.
  storage::RepairTaskView task;
  // Searches for a task that puts miner3 last, so that removing any one of the others moves it
  // from rank 3 to rank 2. A fixed task might leave it first, and then the cases would show
  // nothing.
  for (int t = 0;; ++t) {
    task = Task("repair_" + std::to_string(t));
    if (RepairTaskRank(task, peers[3].address, "", peers) == 3) break;
  }
  const std::string own = peers[3].address;
  struct Case {
    const char* name;
    std::function<void(storage::RepairTaskView&, std::vector<RepairPeer>&)> edit;
    // A rank counts the able miners ahead of this one, so its own absence from the list leaves 3
    // unchanged and an empty list gives 0. A weight of 999 drops a peer for a shard of 1000, and
    // exactly 1000 keeps it.
    size_t want;
  } cases[] = {
      {"all could", [](auto&, auto&) {}, 3},
      {"one without room", [](auto& t, auto& p) { p[0].weight = t.ShardSize - 1; }, 2},
      {"exactly the room", [](auto& t, auto& p) { p[0].weight = t.ShardSize; }, 3},
      {"the last assignee", [](auto& t, auto& p) { t.Assignee = p[1].address; }, 2},
      {"the drain miner", [](auto& t, auto& p) { t.DrainMinerAddress = p[2].address; }, 2},
      {"this miner not listed", [](auto&, auto& p) { p.pop_back(); }, 3},
      {"no peers", [](auto&, auto& p) { p.clear(); }, 0},
  };
  for (const Case& c : cases) {
    storage::RepairTaskView t = task;
    std::vector<RepairPeer> p = peers;
    c.edit(t, p);
    EXPECT_EQ(RepairTaskRank(t, own, "", p), c.want) << c.name;
  }
}

// Full holders are the miners with the highest count of receipts in the task's segment, ties
// included, plus the holder of the task's own slot even with a single receipt. With two each for a
// and b and one for c, the answer is a and b; if each has one, all are named. Receipts from other
// segments and those with an empty address do not count.
TEST(RepairTurnTest, TheSegmentsFullHoldersAreItsMostLoadedAndTheSlotsOwn) {
  storage::RepairTaskView task = Task("repair_x");
  task.SegmentIndex = 2;
  task.ShardIndex = 5;
  const auto r = [](int segment, int shard, std::string miner) {
    storage::MinerReceipt out;
    out.SegmentIndex = segment;
    out.ShardIndex = shard;
    out.MinerAddress = std::move(miner);
    return out;
  };
  struct Case {
    const char* name;
    std::vector<storage::MinerReceipt> receipts;
    std::set<std::string> want;
  } cases[] = {
      {"none", {}, {}},
      {"three holders of two", {r(2, 0, "cosmos1a"), r(2, 1, "cosmos1a"), r(2, 2, "cosmos1b"),
                                r(2, 3, "cosmos1b"), r(2, 4, "cosmos1c")},
       {"cosmos1a", "cosmos1b"}},
      {"one each: all", {r(2, 0, "cosmos1a"), r(2, 1, "cosmos1b")}, {"cosmos1a", "cosmos1b"}},
      {"the slot's holder, whatever it holds", {r(2, 5, "cosmos1d"), r(2, 0, "cosmos1a"),
                                                r(2, 1, "cosmos1a")},
       {"cosmos1a", "cosmos1d"}},
      {"other segments", {r(1, 0, "cosmos1a"), r(1, 1, "cosmos1a"), r(2, 0, "cosmos1b")},
       {"cosmos1b"}},
      {"an empty address", {r(2, 0, ""), r(2, 1, "")}, {}},
      {"address forms are one miner", {r(2, 0, "COSMOS1A"), r(2, 1, "cosmos1a"),
                                       r(2, 2, "cosmos1b")},
       {"cosmos1a"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> got = RepairSegmentFullHolders(task, c.receipts);
    // Compared as sets, so neither the order of the result nor a repeated address matters here.
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.want) << c.name;
  }
}

// Full holders come after every other miner, in the task's order among themselves.
TEST(RepairTurnTest, FullHoldersComeAfterEveryOtherMiner) {
  const std::vector<RepairPeer> peers = Peers(6);
  for (int t = 0; t < 50; ++t) {
    const storage::RepairTaskView task = Task("repair_" + std::to_string(t));
    const std::vector<std::string> full = {peers[1].address, peers[4].address};
    std::vector<size_t> ranks;
    for (const RepairPeer& p : peers) ranks.push_back(RepairTaskRank(task, p.address, "", peers, full));
    EXPECT_EQ(std::set<size_t>(ranks.begin(), ranks.end()), (std::set<size_t>{0, 1, 2, 3, 4, 5}));
    // Two of six miners are full holders, so they take the last two ranks, 4 and 5.
    EXPECT_GE(ranks[1], 4u);
    EXPECT_GE(ranks[4], 4u);
    // The others keep their order among themselves.
    for (size_t a : {0, 2, 3, 5}) {
      for (size_t b : {0, 2, 3, 5}) {
        // The right side leaves out the full holders. Their list may push two miners back but must
        // not reorder the other four.
        EXPECT_EQ(ranks[a] < ranks[b], RepairTaskRank(task, peers[a].address, "", peers) <
                                           RepairTaskRank(task, peers[b].address, "", peers));
      }
    }
  }
}

TEST(RepairTurnTest, AMinerRanksTheSameUnderEitherAddressForm) {
  // The two lists differ in how their last entry is written and in nothing else. If the order
  // depended on the spelling, two miners reading different forms would disagree about whose turn
  // it is.
  auto bech32 = config::LegacyAddressToBech32(kHex);
  ASSERT_TRUE(bech32.has_value());
  std::vector<RepairPeer> as_bech32 = Peers(6), as_hex = Peers(6);
  as_bech32.push_back({*bech32, 1'000'000});
  as_hex.push_back({kHex, 1'000'000});
  for (int t = 0; t < 50; ++t) {
    const storage::RepairTaskView task = Task("repair_" + std::to_string(t));
    // Its own place, however the registry or the miner writes its address.
    const size_t own = RepairTaskRank(task, *bech32, kHex, as_bech32);
    EXPECT_EQ(RepairTaskRank(task, *bech32, kHex, as_hex), own);
    // Here the miner's own two forms change places as well, so neither argument may be tied to one
    // spelling.
    EXPECT_EQ(RepairTaskRank(task, kHex, *bech32, as_bech32), own);
    // And the others' places around it.
    for (const RepairPeer& p : Peers(6)) {
      EXPECT_EQ(RepairTaskRank(task, p.address, "", as_bech32),
                RepairTaskRank(task, p.address, "", as_hex));
    }
  }
}

// The first miner at once, the second a whole step later, and each next step three quarters of
// the one before until the shortest: a task waits less for each miner that does not claim the
// longer it has waited, and never two turns in the same moment.
TEST(RepairTurnTest, EachNextMinerWaitsAShorterStepDownToTheShortest) {
  using std::chrono::milliseconds;
  EXPECT_EQ(RepairTurnWait(0), milliseconds(0));
  EXPECT_EQ(RepairTurnWait(1), milliseconds(kRepairTurnStep));
  // Carries the previous gap forward, because each step is taken from the one before after
  // rounding down to whole milliseconds: 5000, 3750, 2812, 2109. The next would be 1581, so the
  // minimum of 2000 applies from there on.
  milliseconds step = kRepairTurnStep;
  for (size_t rank = 2; rank < 400; ++rank) {
    const milliseconds before = RepairTurnWait(rank - 1);
    const milliseconds gap = RepairTurnWait(rank) - before;
    EXPECT_EQ(gap, std::max<milliseconds>(kRepairTurnMinStep, step * 3 / 4)) << rank;
    step = gap;
  }
  // Eight miners that do not claim cost a task 22 s (40 s at a whole step each).
  EXPECT_EQ(RepairTurnWait(8), milliseconds(5000 + 3750 + 2812 + 2109 + 4 * 2000));
  // The largest rank gives the largest duration instead of a sum that overflows.
  EXPECT_EQ(RepairTurnWait(SIZE_MAX), milliseconds::max());
}

TEST(RepairTurnTest, ATurnIsReachedOnlyOnceItsWholeWaitHasPassed) {
  struct Case {
    size_t rank;
    // Whole seconds since the start, compared with a wait in milliseconds. Rank 2 waits 8750 ms,
    // so 8 s is too early and 9 s is enough; rank 27 waits 59671 ms and is reached at 60 s. A
    // negative age, with the start still ahead, does not hold back rank 0.
    int64_t age;
    bool want;
  } cases[] = {
      {0, 0, true},    {0, -100, true}, {1, 4, false},   {1, 5, true},    {2, 8, false},
      {2, 9, true},    {3, 11, false},  {3, 12, true},   {8, 21, false},  {8, 22, true},
      {27, 59, false}, {27, 60, true},  {SIZE_MAX, INT64_MAX / 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RepairTurnReached(c.rank, kNow, kNow + c.age), c.want)
        << "rank " << c.rank << " age " << c.age;
  }
  // One second has passed of the five that rank 1 waits. Adding the wait to this start would
  // overflow, so the answer must not depend on that sum.
  EXPECT_FALSE(RepairTurnReached(1, INT64_MAX - 1, INT64_MAX));
}

}  // namespace
}  // namespace zelk::miner::repair_turn_test
