// The connection manager's trimming rule.
#include "platform/libp2p/host/conn_manager.h"

#include <gtest/gtest.h>

#include "platform/libp2p/crypto/private_key.h"
#include "platform/libp2p/host/protected_peers.h"

namespace zelk::libp2p {
namespace {

// The limits are low 2, high 4 and a grace of 60 seconds. Ages are taken from one fixed now, which
// is also passed to the function, so the results don't depend on how long the test runs.
TEST(ConnManagerTest, TrimsOldIdleConnectionsDownToLowWater) {
  const auto now = Clock::now();
  const ConnManagerLimits limits{2, 4, std::chrono::seconds(60)};
  auto old = [&](uint64_t id, int age_s, size_t streams) {
    return ConnState{id, now - std::chrono::seconds(age_s), streams};
  };
  // The fourth field marks the connection as one to a protected peer; these have no streams, so
  // protection alone must keep them.
  auto kept = [&](uint64_t id, int age_s) {
    return ConnState{id, now - std::chrono::seconds(age_s), 0, true};
  };
  struct Case {
    const char* name;
    std::vector<ConnState> conns;
    std::vector<uint64_t> closed;
  };
  // Five connections exceed the high mark of 4, so trimming to 2 wants three closed. Only the
  // second and last cases reach that: among young connections just the 900-second one may go,
  // leaving four, and streams spare three of five.
  const Case table[] = {
      {"at high water nothing goes", {old(1, 900, 0), old(2, 900, 0), old(3, 900, 0), old(4, 900, 0)}, {}},
      {"above high water the oldest go down to low",
       {old(5, 100, 0), old(1, 900, 0), old(2, 800, 0), old(3, 700, 0), old(4, 600, 0)},
       {1, 2, 3}},
      {"young connections stay",
       {old(1, 10, 0), old(2, 20, 0), old(3, 30, 0), old(4, 40, 0), old(5, 900, 0)},
       {5}},
      {"connections with streams stay",
       {old(1, 900, 1), old(2, 900, 2), old(3, 900, 1), old(4, 900, 0), old(5, 900, 0)},
       {4, 5}},
      {"connections to protected peers stay",
       {kept(1, 900), old(2, 800, 0), kept(3, 700), old(4, 600, 0), old(5, 500, 0)},
       {2, 4, 5}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    auto got = ConnectionsToTrim(limits, c.conns, now);
    // Sorting means the cases check which connections are chosen, not the order in which they are
    // returned.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.closed);
  }
}

// Unprotect's result is checked in three situations: another tag remains (true), the last tag goes
// (false), and the peer was never protected (false).
TEST(ProtectedPeersTest, EachTagProtectsUntilItIsTakenBack) {
  ProtectedPeers p;
  const PeerId a = PeerId::FromPublicKey(PrivateKey::GenerateEd25519().Public());
  const PeerId b = PeerId::FromPublicKey(PrivateKey::GenerateEd25519().Public());
  EXPECT_FALSE(p.IsProtected(a));
  p.Protect(a, "relay");
  p.Protect(a, "dht");
  EXPECT_TRUE(p.IsProtected(a));
  EXPECT_TRUE(p.IsProtected(a, "relay"));
  EXPECT_FALSE(p.IsProtected(a, "other"));
  EXPECT_FALSE(p.IsProtected(b));
  EXPECT_TRUE(p.Unprotect(a, "relay"));  // "dht" still holds it
  EXPECT_FALSE(p.IsProtected(a, "relay"));
  EXPECT_TRUE(p.IsProtected(a));
  EXPECT_FALSE(p.Unprotect(a, "dht"));
  EXPECT_FALSE(p.IsProtected(a));
  EXPECT_FALSE(p.Unprotect(b, "relay"));
}

// Pins the default values, so changing one has to be done here as well.
TEST(ConnManagerTest, DefaultsAreTheHostSettings) {
  const ConnManagerLimits limits;
  EXPECT_EQ(limits.low, 64u);
  EXPECT_EQ(limits.high, 128u);
  EXPECT_EQ(limits.grace, std::chrono::seconds(60));
}

}  // namespace
}  // namespace zelk::libp2p
