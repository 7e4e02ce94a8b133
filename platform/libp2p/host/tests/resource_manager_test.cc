// The resource manager's scopes: system, peer, protocol and handshakes per IP; a refusal
// leaves every count unchanged and releases give each slot back.
#include "platform/libp2p/host/resource_manager.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/libp2p/crypto/private_key.h"

namespace zelk::libp2p {
namespace {

// Each call makes a new key pair, so two peers from it have different ids and do not share a
// per-peer count.
PeerId NewLimitedPeer() { return PeerId::FromPublicKey(PrivateKey::GenerateEd25519().Public()); }

TEST(ResourceManagerTest, EachScopeRefusesPastItsLimit) {
  // The limits are picked so that each row below meets the limit it is named after first: a peer's
  // 2 inbound or 3 outbound streams stay under the system's 5 inbound and 6 in total.
  ResourceLimits limits;
  limits.streams = 6;
  limits.streams_inbound = 5;
  limits.peer_streams_inbound = 2;
  limits.peer_streams_outbound = 3;
  limits.protocol_streams_inbound = 2;
  limits.protocol_streams_outbound = 1;
  limits.handshakes_per_ip = 2;
  const PeerId a = NewLimitedPeer(), b = NewLimitedPeer(), c = NewLimitedPeer(),
               d = NewLimitedPeer();
  struct Case {
    const char* name;
    std::function<bool(ResourceManager&)> fill;  // reserves up to the limit
    std::function<bool(ResourceManager&)> next;  // one more, refused
    std::function<bool(ResourceManager&)> other;  // in another key of the scope, granted
  };
  const Case table[] = {
      {"peer inbound",
       [&](ResourceManager& m) {
         return m.ReserveStream(a, Direction::kInbound) && m.ReserveStream(a, Direction::kInbound);
       },
       [&](ResourceManager& m) { return m.ReserveStream(a, Direction::kInbound); },
       [&](ResourceManager& m) { return m.ReserveStream(b, Direction::kInbound); }},
      {"peer outbound",
       [&](ResourceManager& m) {
         // Three outbound streams fill the peer's outbound limit but only half of the system's 6,
         // so the refusal of the fourth comes from the peer scope. The inbound stream then granted
         // to the same peer shows that its directions are counted apart.
         return m.ReserveStream(a, Direction::kOutbound) &&
                m.ReserveStream(a, Direction::kOutbound) &&
                m.ReserveStream(a, Direction::kOutbound);
       },
       [&](ResourceManager& m) { return m.ReserveStream(a, Direction::kOutbound); },
       [&](ResourceManager& m) { return m.ReserveStream(a, Direction::kInbound); }},
      {"system inbound",
       [&](ResourceManager& m) {
         bool all = true;
         // Five inbound streams spread as 2, 2 and 1 fill the system's inbound limit with no peer
         // above its own 2. `d` holds nothing yet, so its inbound refusal can only come from the
         // system scope; its outbound stream is the sixth and just fits the total.
         for (const PeerId* p : {&a, &a, &b, &b, &c}) {
           // The reservation stands left of `&&` so that it runs even after an earlier one failed.
           all = m.ReserveStream(*p, Direction::kInbound) && all;
         }
         return all;
       },
       [&](ResourceManager& m) { return m.ReserveStream(d, Direction::kInbound); },
       [&](ResourceManager& m) { return m.ReserveStream(d, Direction::kOutbound); }},
      {"protocol inbound",
       [&](ResourceManager& m) {
         return m.ReserveProtocolStream("/p", Direction::kInbound) &&
                m.ReserveProtocolStream("/p", Direction::kInbound);
       },
       [&](ResourceManager& m) { return m.ReserveProtocolStream("/p", Direction::kInbound); },
       [&](ResourceManager& m) { return m.ReserveProtocolStream("/q", Direction::kInbound); }},
      {"protocol outbound",
       [&](ResourceManager& m) { return m.ReserveProtocolStream("/p", Direction::kOutbound); },
       [&](ResourceManager& m) { return m.ReserveProtocolStream("/p", Direction::kOutbound); },
       [&](ResourceManager& m) { return m.ReserveProtocolStream("/p", Direction::kInbound); }},
      {"handshakes per ip",
       [&](ResourceManager& m) {
         return m.ReserveHandshake("10.0.0.1") && m.ReserveHandshake("10.0.0.1");
       },
       [&](ResourceManager& m) { return m.ReserveHandshake("10.0.0.1"); },
       [&](ResourceManager& m) { return m.ReserveHandshake("10.0.0.2"); }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // A new manager for each row, or the slots filled by one row would count against the next.
    ResourceManager m(limits);
    // A row that cannot even fill up to its limit ends the whole test, as the refusal checked next
    // would mean nothing.
    ASSERT_TRUE(c.fill(m));
    const size_t streams = m.Streams();
    EXPECT_FALSE(c.next(m));
    EXPECT_EQ(m.Streams(), streams);  // a refusal takes nothing
    EXPECT_TRUE(c.other(m));
  }
}

TEST(ResourceManagerTest, ReleasesGiveSlotsBackAndForgetIdleKeys) {
  // With limits of 1, the second round of reservations at the end can succeed only if each release
  // gave its slot back.
  ResourceLimits limits;
  limits.peer_streams_inbound = 1;
  limits.protocol_streams_inbound = 1;
  limits.handshakes_per_ip = 1;
  ResourceManager m(limits);
  const PeerId a = NewLimitedPeer();
  ASSERT_TRUE(m.ReserveStream(a, Direction::kInbound));
  ASSERT_TRUE(m.ReserveProtocolStream("/p", Direction::kInbound));
  ASSERT_TRUE(m.ReserveHandshake("::1"));
  EXPECT_EQ(m.PeerStreams(a, Direction::kInbound), 1u);
  EXPECT_EQ(m.ProtocolStreams("/p", Direction::kInbound), 1u);
  EXPECT_EQ(m.Handshakes("::1"), 1u);
  m.ReleaseStream(a, Direction::kInbound);
  m.ReleaseProtocolStream("/p", Direction::kInbound);
  m.ReleaseHandshake("::1");
  EXPECT_EQ(m.Streams(), 0u);
  EXPECT_EQ(m.PeerStreams(a, Direction::kInbound), 0u);
  EXPECT_EQ(m.ProtocolStreams("/p", Direction::kInbound), 0u);
  EXPECT_EQ(m.Handshakes("::1"), 0u);
  EXPECT_TRUE(m.ReserveStream(a, Direction::kInbound));
  EXPECT_TRUE(m.ReserveProtocolStream("/p", Direction::kInbound));
  EXPECT_TRUE(m.ReserveHandshake("::1"));
}

// Traced: two inbound connections fill the inbound limit, so the third is refused with the total
// at 2. One outbound brings the total to 3, and the next outbound is refused. Releasing an inbound
// one leaves 1 inbound and 2 in total, so one more inbound fits and the total is 3 again.
TEST(ResourceManagerTest, ConnectionsInTheSystemScope) {
  ResourceLimits limits;
  limits.conns = 3;
  limits.conns_inbound = 2;
  ResourceManager m(limits);
  EXPECT_TRUE(m.ReserveConn(Direction::kInbound));
  EXPECT_TRUE(m.ReserveConn(Direction::kInbound));
  EXPECT_FALSE(m.ReserveConn(Direction::kInbound));
  EXPECT_TRUE(m.ReserveConn(Direction::kOutbound));
  EXPECT_FALSE(m.ReserveConn(Direction::kOutbound));
  m.ReleaseConn(Direction::kInbound);
  EXPECT_TRUE(m.ReserveConn(Direction::kInbound));
  EXPECT_EQ(m.Conns(), 3u);
}

// Pins the default limits: a change to one of the exact values has to be made here too. One peer
// may hold 256 of the 4096 inbound streams, a sixteenth, and a single protocol has to stay below
// the system's inbound limit so that it cannot use up all of it.
TEST(ResourceManagerTest, DefaultsKeepOnePeerAndOneAddressToAShare) {
  const ResourceLimits limits;
  EXPECT_EQ(limits.streams_inbound, 4096u);
  EXPECT_EQ(limits.conns_inbound, 512u);
  EXPECT_EQ(limits.peer_streams_inbound, 256u);
  EXPECT_LT(limits.protocol_streams_inbound, limits.streams_inbound);
  EXPECT_EQ(limits.handshakes_per_ip, 8u);
}

}  // namespace
}  // namespace zelk::libp2p
