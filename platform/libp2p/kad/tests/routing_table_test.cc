// The routing table's rules as a table of steps on one small bucket (k = 3): adding, refreshing,
// the full bucket naming its least recently seen peer, replacement only of that peer, our own
// id refused; then buckets apart, the k limit and nearest-peer order.
#include "platform/libp2p/kad/routing_table.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/libp2p/kad/tests/test_peers.h"

namespace zelk::libp2p::kad {
namespace {

using testing::NewPeer;
using testing::PeersAtPrefix;
using Outcome = RoutingTable::Outcome;

// The steps share one table, so each row's expected values depend on the rows before it: adding,
// removing or moving a row changes what the later ones must state.
TEST(RoutingTableTest, BucketRulesTable) {
  const PeerId self = NewPeer();
  // All five share no leading key bit with `self` and so compete for bucket 0. `other_bucket`
  // shares exactly one bit and belongs to bucket 1.
  const auto p = PeersAtPrefix(self, 0, 5);
  const PeerId other_bucket = PeersAtPrefix(self, 1, 1)[0];
  RoutingTable table(self, 3);
  enum class Op { kAdd, kReplace, kRemove };
  struct Step {
    const char* name;
    Op op;
    PeerId a, b;  // kAdd/kRemove: a; kReplace: oldest a, newcomer b
    // Compared in kAdd rows only, as is `oldest`. Replace and remove rows carry kAdded as filler,
    // just as kAdd rows carry a `done` that is not read.
    Outcome outcome;         // kAdd
    std::optional<PeerId> oldest;
    bool done;               // kReplace/kRemove
    // Order matters here: the least recently seen peer comes first, and additions and refreshes go
    // to the back.
    std::vector<PeerId> bucket0;
  };
  // After three additions the bucket is p0, p1, p2. Seeing p0 again moves it to the back, giving
  // p1, p2, p0, so the next refusal of p3 names p1. Replacing p1 with p3 drops the front and
  // appends the newcomer: p2, p0, p3.
  const Step steps[] = {
      {"first peer", Op::kAdd, p[0], p[0], Outcome::kAdded, {}, false, {p[0]}},
      {"second peer", Op::kAdd, p[1], p[1], Outcome::kAdded, {}, false, {p[0], p[1]}},
      {"third fills the bucket", Op::kAdd, p[2], p[2], Outcome::kAdded, {}, false,
       {p[0], p[1], p[2]}},
      {"full bucket names its oldest", Op::kAdd, p[3], p[3], Outcome::kFull, p[0], false,
       {p[0], p[1], p[2]}},
      {"oldest answered: seen again", Op::kAdd, p[0], p[0], Outcome::kRefreshed, {}, false,
       {p[1], p[2], p[0]}},
      {"now another is oldest", Op::kAdd, p[3], p[3], Outcome::kFull, p[1], false,
       {p[1], p[2], p[0]}},
      {"oldest silent: replaced", Op::kReplace, p[1], p[3], Outcome::kAdded, {}, true,
       {p[2], p[0], p[3]}},
      {"a peer no longer there is not replaced", Op::kReplace, p[1], p[4], Outcome::kAdded, {},
       false, {p[2], p[0], p[3]}},
      {"a newcomer already there is not added twice", Op::kReplace, p[2], p[3], Outcome::kAdded,
       {}, false, {p[2], p[0], p[3]}},
      {"no replacement across buckets", Op::kReplace, p[2], other_bucket, Outcome::kAdded, {},
       false, {p[2], p[0], p[3]}},
      {"our own id is never added", Op::kAdd, self, self, Outcome::kSelf, {}, false,
       {p[2], p[0], p[3]}},
      {"another bucket has its own room", Op::kAdd, other_bucket, other_bucket, Outcome::kAdded,
       {}, false, {p[2], p[0], p[3]}},
      {"remove", Op::kRemove, p[0], p[0], Outcome::kAdded, {}, true, {p[2], p[3]}},
      {"remove again", Op::kRemove, p[0], p[0], Outcome::kAdded, {}, false, {p[2], p[3]}},
      {"room again", Op::kAdd, p[4], p[4], Outcome::kAdded, {}, false, {p[2], p[3], p[4]}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.op == Op::kAdd) {
      auto r = table.TryAdd(s.a);
      EXPECT_EQ(r.outcome, s.outcome);
      EXPECT_EQ(r.oldest, s.oldest);
    } else if (s.op == Op::kReplace) {
      EXPECT_EQ(table.Replace(s.a, s.b), s.done);
    } else {
      EXPECT_EQ(table.Remove(s.a), s.done);
    }
    // Checked after refused calls and calls on bucket 1 too, which shows that they leave the
    // membership and order of bucket 0 alone.
    EXPECT_EQ(table.Bucket(0), s.bucket0);
  }
  EXPECT_EQ(table.BucketIndex(other_bucket), 1u);
  EXPECT_EQ(table.Bucket(1), std::vector<PeerId>{other_bucket});
  // Three peers in bucket 0 (p2, p3, p4) plus the one in bucket 1.
  EXPECT_EQ(table.Size(), 4u);
  EXPECT_TRUE(table.Contains(p[4]));
  EXPECT_FALSE(table.Contains(p[0]));
}

TEST(RoutingTableTest, BucketHoldsAtMostK) {
  const PeerId self = NewPeer();
  RoutingTable table(self);
  // All peers must fall into one bucket, since peers spread over several would each find room and
  // the limit would not be reached.
  const auto peers = PeersAtPrefix(self, 0, kBucketSize + 5);
  size_t added = 0, full = 0;
  for (const auto& p : peers) {
    auto r = table.TryAdd(p);
    // Each comparison adds 0 or 1, so the two counters together account for every peer: the first
    // kBucketSize are added and the last five find the bucket full.
    added += r.outcome == Outcome::kAdded;
    full += r.outcome == Outcome::kFull;
  }
  EXPECT_EQ(added, kBucketSize);
  EXPECT_EQ(full, 5u);
  EXPECT_EQ(table.Size(), kBucketSize);
}

TEST(RoutingTableTest, NearestPeersAreSortedByXorDistance) {
  const PeerId self = NewPeer();
  RoutingTable table(self);
  std::vector<PeerId> all;
  // Four buckets of 8 give 32 peers. PeersAtPrefix finds them by generating keys, and a match at
  // `cpl` 3 takes about 16 tries on average, doubling with each further bit, so a higher bound
  // soon slows the test.
  for (size_t cpl = 0; cpl < 4; ++cpl) {
    for (const auto& p : PeersAtPrefix(self, cpl, 8)) {
      ASSERT_EQ(table.TryAdd(p).outcome, Outcome::kAdded);
      all.push_back(p);
    }
  }
  // The target is unrelated to `self`, so bucket order alone cannot give the right answer:
  // candidates have to be ranked by their distance to the target.
  const KadKey target = KeyOf(NewPeer());
  std::sort(all.begin(), all.end(), [&](const PeerId& a, const PeerId& b) {
    return Closer(target, KeyOf(a), KeyOf(b));
  });
  // Needs at least kBucketSize peers in `all`, or the iterator would pass the end.
  all.erase(all.begin() + kBucketSize, all.end());
  EXPECT_EQ(table.NearestPeers(target, kBucketSize), all);
  EXPECT_EQ(table.NearestPeers(target, 3), std::vector<PeerId>(all.begin(), all.begin() + 3));
}

}  // namespace
}  // namespace zelk::libp2p::kad
