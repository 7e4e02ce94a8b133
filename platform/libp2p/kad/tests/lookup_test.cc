// The iterative lookup over a simulated network of 150 peers, each answering from a routing
// table of its own filled with every other peer (so its buckets keep what Kademlia keeps): the
// lookup finds the true nearest peers, asks at most alpha at once, never asks or returns us, steps
// over peers that fail, and ends early when told.
#include "platform/libp2p/kad/lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/libp2p/kad/routing_table.h"
#include "platform/libp2p/kad/tests/test_peers.h"
#include "platform/core/mutex.h"

namespace zelk::libp2p::kad {
namespace {

struct Network {
  std::vector<PeerId> peers;
  std::map<PeerId, std::unique_ptr<RoutingTable>> tables;
  std::set<PeerId> failing;
  core::Mutex mu;
  std::set<PeerId> heard GUARDED_BY(mu);  // every peer named in an answer, and the seeds
  std::atomic<int> in_flight{0}, max_in_flight{0}, asked{0};

  explicit Network(size_t n) {
    for (size_t i = 0; i < n; ++i) peers.push_back(testing::NewPeer());
    for (const auto& p : peers) {
      auto t = std::make_unique<RoutingTable>(p);
      for (const auto& q : peers) (void)t->TryAdd(q);
      tables[p] = std::move(t);
    }
  }

  QueryFn Query(const KadKey& target) {
    return [this, target](const PeerRecord& peer) -> core::Result<std::vector<PeerRecord>> {
      ++asked;
      const int now = ++in_flight;
      int seen = max_in_flight.load();
      while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --in_flight;
      if (failing.count(peer.id)) return core::Fail("unreachable");
      std::vector<PeerRecord> out;
      core::MutexLock lock(mu);
      for (const auto& p : tables.at(peer.id)->NearestPeers(target, kBucketSize)) {
        out.push_back({p, {"/ip4/127.0.0.1/tcp/1"}});
        heard.insert(p);
      }
      return out;
    };
  }

  // The k nearest of all peers but `self` and the failing ones, by brute force.
  std::vector<PeerId> TrueNearest(const KadKey& target, const PeerId& self, size_t k) const {
    std::vector<PeerId> all;
    for (const auto& p : peers) {
      if (!(p == self) && !failing.count(p)) all.push_back(p);
    }
    std::sort(all.begin(), all.end(), [&](const PeerId& a, const PeerId& b) {
      return Closer(target, KeyOf(a), KeyOf(b));
    });
    if (all.size() > k) all.erase(all.begin() + static_cast<ptrdiff_t>(k), all.end());
    return all;
  }
};

std::vector<PeerId> Ids(const std::vector<PeerRecord>& records) {
  std::vector<PeerId> out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

TEST(LookupTest, FindsTheTrueNearestPeers) {
  Network net(150);
  const PeerId self = net.peers[0];
  struct Case {
    const char* name;
    KadKey target;
  };
  const Case cases[] = {
      {"our own id", KeyOf(self)},
      {"a random key", KeyOf(testing::NewPeer())},
      {"a peer's id", KeyOf(net.peers[77])},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net.max_in_flight = 0;
    // Every fifth peer is down, and so are the two nearest to the target.
    net.failing.clear();
    for (const auto& p : net.TrueNearest(c.target, self, 2)) net.failing.insert(p);
    for (size_t i = 5; i < net.peers.size(); i += 5) net.failing.insert(net.peers[i]);
    // Seeds: one live peer only, as after bootstrap.
    size_t seed = 1;
    while (net.failing.count(net.peers[seed])) ++seed;
    std::vector<PeerRecord> seeds = {{net.peers[seed], {}}, {self, {}}};
    {
      core::MutexLock lock(net.mu);
      net.heard = {net.peers[seed]};
    }
    auto result = RunLookup(c.target, self, seeds, net.Query(c.target));
    // The result is exactly the k nearest of the live peers the lookup heard of; and since
    // peers near the target know its neighbourhood, the truly nearest are among them.
    const auto got = Ids(result.closest);
    std::vector<PeerId> heard;
    {
      core::MutexLock lock(net.mu);
      for (const auto& p : net.heard) {
        if (!net.failing.count(p) && !(p == self)) heard.push_back(p);
      }
    }
    std::sort(heard.begin(), heard.end(), [&](const PeerId& x, const PeerId& y) {
      return Closer(c.target, KeyOf(x), KeyOf(y));
    });
    if (heard.size() > kBucketSize) heard.erase(heard.begin() + kBucketSize, heard.end());
    EXPECT_EQ(got, heard);
    const auto truth = net.TrueNearest(c.target, self, 5);
    ASSERT_GE(got.size(), truth.size());
    EXPECT_EQ(std::vector<PeerId>(got.begin(), got.begin() + 5), truth);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [&](const PeerId& x, const PeerId& y) {
      return Closer(c.target, KeyOf(x), KeyOf(y));
    }));
    for (const auto& p : got) EXPECT_EQ(net.failing.count(p), 0u);
    EXPECT_LE(net.max_in_flight.load(), static_cast<int>(kAlpha));
    EXPECT_GT(result.failed, 0u);
    EXPECT_LT(result.asked, net.peers.size());
    for (const auto& r : result.closest) EXPECT_FALSE(r.id == self);
  }
}

TEST(LookupTest, NeverAsksItselfAndStopsWhenTold) {
  Network net(60);
  const PeerId self = net.peers[0];
  const KadKey target = KeyOf(testing::NewPeer());
  std::atomic<bool> asked_self{false};
  auto inner = net.Query(target);
  QueryFn query = [&](const PeerRecord& p) {
    if (p.id == self) asked_self = true;
    return inner(p);
  };
  size_t answers = 0;
  LookupOptions options{.stop = [&] { return ++answers >= 2; }};
  net.asked = 0;
  auto result = RunLookup(target, self, {{net.peers[3], {}}}, query, options);
  EXPECT_FALSE(asked_self);
  // The first answer lets up to alpha more start; the second ends the lookup.
  EXPECT_LE(result.asked, 1 + kAlpha);
  EXPECT_GE(answers, 2u);
  EXPECT_EQ(result.asked, static_cast<size_t>(net.asked.load()));
}

// A node that answers with thousands of peers that cannot be reached: only the k of them
// nearest to the target are tried, and peers that fail spend the lookup's query budget.
TEST(LookupTest, UnreachablePeersFromAnAnswerAreBounded) {
  const PeerId self = testing::NewPeer(), hostile = testing::NewPeer();
  const KadKey target = KeyOf(testing::NewPeer());
  std::vector<PeerRecord> named;
  for (int i = 0; i < 2000; ++i) named.push_back({testing::NewPeer(), {"/ip4/127.0.0.1/tcp/1"}});
  std::vector<PeerRecord> nearest = named;
  std::sort(nearest.begin(), nearest.end(), [&](const PeerRecord& a, const PeerRecord& b) {
    return Distance(target, KeyOf(a.id)) < Distance(target, KeyOf(b.id));
  });
  nearest.erase(nearest.begin() + kBucketSize, nearest.end());

  core::Mutex mu;
  std::set<PeerId> tried;
  std::atomic<int> in_flight{0}, max_in_flight{0};
  QueryFn query = [&](const PeerRecord& p) -> core::Result<std::vector<PeerRecord>> {
    const int now = ++in_flight;
    int seen = max_in_flight.load();
    while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --in_flight;
    if (p.id == hostile) return named;
    core::MutexLock lock(mu);
    tried.insert(p.id);
    return core::Fail("unreachable");
  };
  auto result = RunLookup(target, self, {{hostile, {}}}, query);
  EXPECT_EQ(result.asked, 1 + kBucketSize);
  EXPECT_EQ(result.failed, kBucketSize);
  std::set<PeerId> want;
  for (const auto& p : nearest) want.insert(p.id);
  EXPECT_EQ(tried, want);
  EXPECT_LE(max_in_flight.load(), static_cast<int>(kAlpha));
  ASSERT_EQ(result.closest.size(), 1u);
  EXPECT_EQ(result.closest[0].id, hostile);

  // Seeds that all fail: the budget ends the lookup, however many there are.
  std::vector<PeerRecord> seeds(named.begin(), named.begin() + 300);
  LookupOptions small_budget;
  small_budget.k = 300;
  small_budget.max_queries = 50;
  auto budget = RunLookup(target, self, seeds, query, small_budget);
  EXPECT_EQ(budget.asked, 50u);
  EXPECT_TRUE(budget.closest.empty());
}

TEST(LookupTest, NoSeedsAsksNobody) {
  Network net(3);
  auto result = RunLookup(KeyOf(net.peers[1]), net.peers[0], {}, net.Query(KeyOf(net.peers[1])));
  EXPECT_EQ(result.asked, 0u);
  EXPECT_TRUE(result.closest.empty());
}

}  // namespace
}  // namespace zelk::libp2p::kad
