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
      case Op::kAdd: store.AddAddrs(peer, s.addrs); break;
      case Op::kAddPermanent: store.AddPermanentAddrs(peer, s.addrs); break;
      case Op::kSet: store.SetAddrs(peer, s.addrs); break;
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

}  // namespace
}  // namespace zelk::libp2p
