// The peerstore's addresses: added ones kept once in order, a full list from identify
// replacing what was learnt, and permanent ones (bootstrap peers', our announced ones)
// surviving that replacement.
#include "platform/libp2p/host/peerstore.h"

#include <gtest/gtest.h>

#include "platform/libp2p/crypto/private_key.h"

namespace zelk::libp2p {
namespace {

TEST(PeerstoreTest, AddressRulesTable) {
  Peerstore store;
  const PeerId peer = PeerId::FromPublicKey(PrivateKey::GenerateEd25519().Public());
  const std::string a = "/ip4/127.0.0.1/tcp/1", b = "/ip4/127.0.0.1/tcp/2",
                    c = "/ip4/127.0.0.1/tcp/3", d = "/ip4/127.0.0.1/tcp/4";
  enum class Op { kAdd, kAddPermanent, kSet };
  struct Step {
    const char* name;
    Op op;
    std::vector<std::string> addrs;
    std::vector<std::string> want;
  };
  const Step steps[] = {
      {"added once each, in order", Op::kAdd, {a, b, a}, {a, b}},
      {"identify replaces learnt addresses", Op::kSet, {c}, {c}},
      {"a permanent address comes first", Op::kAddPermanent, {d}, {d, c}},
      {"identify's list keeps the permanent one", Op::kSet, {a}, {d, a}},
      {"a permanent address named again is not repeated", Op::kSet, {d, b}, {d, b}},
      {"an empty list from identify leaves the permanent one", Op::kSet, {}, {d}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    switch (s.op) {
      case Op::kAdd:
        store.AddAddrs(peer, s.addrs);
        break;
      case Op::kAddPermanent:
        store.AddPermanentAddrs(peer, s.addrs);
        break;
      case Op::kSet:
        store.SetAddrs(peer, s.addrs);
        break;
    }
    EXPECT_EQ(store.Addrs(peer), s.want);
  }
}

PeerId NewStoredPeer() { return PeerId::FromPublicKey(PrivateKey::GenerateEd25519().Public()); }

std::vector<std::string> Addrs(int from, int count) {
  std::vector<std::string> out;
  for (int i = from; i < from + count; ++i)
    out.push_back("/ip4/127.0.0.1/tcp/" + std::to_string(i));
  return out;
}

// However many addresses and peers other nodes name, the store keeps the first learnt
// addresses of each peer and the latest learnt peers, and never pushes out a peer with a
// permanent address.
TEST(PeerstoreTest, StaysBounded) {
  Peerstore store({.max_addrs_per_peer = 4, .max_peers = 8});
  const PeerId bootstrap = NewStoredPeer(), flooded = NewStoredPeer();
  store.AddPermanentAddrs(bootstrap, Addrs(1, 1));
  store.AddAddrs(flooded, Addrs(100, 50));
  EXPECT_EQ(store.Addrs(flooded), Addrs(100, 4));
  store.SetAddrs(flooded, Addrs(200, 50));
  EXPECT_EQ(store.Addrs(flooded), Addrs(200, 4));

  std::vector<PeerId> learnt;
  for (int i = 0; i < 100; ++i) {
    learnt.push_back(NewStoredPeer());
    store.AddAddrs(learnt.back(), Addrs(i, 1));
    ASSERT_LE(store.Size(), 8u);
  }
  EXPECT_EQ(store.Addrs(bootstrap), Addrs(1, 1));
  EXPECT_TRUE(store.Addrs(flooded).empty());
  EXPECT_TRUE(store.Addrs(learnt.front()).empty());
  EXPECT_EQ(store.Addrs(learnt.back()), Addrs(99, 1));
}

// A full store makes room by the peers it no longer deals with: a connected peer learnt first
// keeps its entry while newer ones without a connection come and go.
TEST(PeerstoreTest, AFullStoreKeepsItsConnectedPeers) {
  Peerstore store({.max_peers = 4});
  const PeerId connected = NewStoredPeer();
  store.AddAddrs(connected, Addrs(1, 1));
  store.Connected(connected);
  for (int i = 0; i < 20; ++i) {
    store.AddAddrs(NewStoredPeer(), Addrs(10 + i, 1));
    ASSERT_LE(store.Size(), 4u);
  }
  EXPECT_EQ(store.Addrs(connected), Addrs(1, 1));
  store.Disconnected(connected);
  for (int i = 0; i < 4; ++i) store.AddAddrs(NewStoredPeer(), Addrs(40 + i, 1));
  EXPECT_TRUE(store.Addrs(connected).empty());
}

// What the store holds follows the peers the host deals with: a peer without a connection or a
// permanent address is forgotten `forget_after` (ten minutes here) after its last write or its last
// connection's end (looked at when a newcomer is written), however many peers came and went before.
TEST(PeerstoreTest, ForgetsPeersIdleForTheirTime) {
  using namespace std::chrono_literals;
  Peerstore::Clock::time_point now{};
  Peerstore store({.forget_after = 10min}, [&] { return now; });
  enum class Was { kMetOnce, kConnected, kLeft, kOneOfTwoLeft, kPermanent, kWrittenAgain };
  struct Case {
    const char* name;
    Was was;
    bool kept_at_9, kept_at_16;  // minutes after the start
  };
  const Case cases[] = {
      {"named by a node, never connected", Was::kMetOnce, true, false},
      {"connected throughout", Was::kConnected, true, true},
      {"its connection ended at 5 min", Was::kLeft, true, false},
      {"one of its two connections ended", Was::kOneOfTwoLeft, true, true},
      {"with a permanent address", Was::kPermanent, true, true},
      {"its addresses written again at 8 min", Was::kWrittenAgain, true, true},
  };
  std::vector<PeerId> peers;
  for (const Case& c : cases) {
    peers.push_back(NewStoredPeer());
    const PeerId& p = peers.back();
    if (c.was == Was::kPermanent)
      store.AddPermanentAddrs(p, Addrs(1, 1));
    else
      store.AddAddrs(p, Addrs(2, 1));
    if (c.was == Was::kConnected || c.was == Was::kLeft) store.Connected(p);
    if (c.was == Was::kOneOfTwoLeft) {
      store.Connected(p);
      store.Connected(p);
    }
  }
  const auto at = [&](std::chrono::minutes m) {
    now = Peerstore::Clock::time_point{} + m;
    store.AddAddrs(NewStoredPeer(), Addrs(3, 1));  // a newcomer
  };
  at(5min);
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].was == Was::kLeft || cases[i].was == Was::kOneOfTwoLeft)
      store.Disconnected(peers[i]);
  }
  at(8min);
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].was == Was::kWrittenAgain) store.AddAddrs(peers[i], Addrs(4, 1));
  }
  at(9min);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(!store.Addrs(peers[i]).empty(), cases[i].kept_at_9);
  }
  at(16min);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(!store.Addrs(peers[i]).empty(), cases[i].kept_at_16);
  }
  // The peer that left at 5 min goes at 15 and the newcomers of 5, 8 and 9 min at 15-19;
  // thousands of peers met once and gone leave the store with the last ten minutes' alone.
  at(26min);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const bool kept = cases[i].was == Was::kConnected || cases[i].was == Was::kOneOfTwoLeft ||
                      cases[i].was == Was::kPermanent;
    EXPECT_EQ(!store.Addrs(peers[i]).empty(), kept);
  }
  for (int i = 0; i < 3000; ++i) {
    now += 1s;
    store.AddAddrs(NewStoredPeer(), Addrs(5, 1));
  }
  EXPECT_LE(store.Size(), 600u + 3u);
}

}  // namespace
}  // namespace zelk::libp2p
