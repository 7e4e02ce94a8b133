// Identify and ping between two of our hosts: each side learns the other's protocols,
// addresses, key and agent; a new handler is pushed; ping round trips; records round trip
// and bad ones are refused.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/libp2p/identify/identify_service.h"
#include "platform/libp2p/ping/ping.h"
#include "platform/libp2p/tests/thread_count.h"

namespace zelk::libp2p::identify {
namespace {

// Two hosts with their identify services. The destructor closes both hosts while the services
// still exist, since members are destroyed after its body. A test may have closed the hosts
// already, so Close has to bear a second call.
struct Pair {
  std::shared_ptr<Host> a, b;
  std::shared_ptr<IdentifyService> ia, ib;
  ~Pair() {
    a->Close();
    b->Close();
  }
};

// Both hosts listen on loopback at port 0, so the system picks free ports and tests must ask
// Addrs() for the real ones. Identify and ping are set up before a test connects, so the first
// exchange already covers both protocols.
std::unique_ptr<Pair> MakePair() {
  auto p = std::make_unique<Pair>();
  HostConfig c;
  c.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
  p->a = Host::New(c).value();
  // The config is used again for b, with a key of its own set first so that the two hosts have
  // different peer ids.
  c.identity = PrivateKey::GenerateEd25519();
  p->b = Host::New(c).value();
  p->ia = IdentifyService::Start(p->a, "agent-a");
  p->ib = IdentifyService::Start(p->b, "agent-b");
  ping::RegisterPing(*p->a);
  ping::RegisterPing(*p->b);
  return p;
}

TEST(IdentifyTest, EachSideLearnsTheOther) {
  auto p = MakePair();
  ASSERT_TRUE(p->a->Connect(p->b->ID(), p->b->Addrs(), After(std::chrono::seconds(5))).has_value());
  // Connect returning does not mean that identify is done, and each side learns about the other on
  // its own. Both are waited for before either peerstore is read.
  ASSERT_TRUE(p->ia->WaitIdentified(p->b->ID(), After(std::chrono::seconds(5))));
  ASSERT_TRUE(p->ib->WaitIdentified(p->a->ID(), After(std::chrono::seconds(5))));
  struct Side {
    const char* name;
    Host& self;
    Host& other;
    std::string agent;
  };
  // The same checks run in both directions; the agent string is the one the other side was started
  // with.
  const Side sides[] = {{"a about b", *p->a, *p->b, "agent-b"}, {"b about a", *p->b, *p->a, "agent-a"}};
  for (const Side& s : sides) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.self.peerstore().Protocols(s.other.ID()), s.other.Protocols());
    // For b this shows that it holds a's listen addresses, not the port a happened to dial from.
    EXPECT_EQ(s.self.peerstore().Addrs(s.other.ID()), s.other.Addrs());
    EXPECT_EQ(s.self.peerstore().AgentVersion(s.other.ID()), s.agent);
    EXPECT_EQ(s.self.peerstore().GetPublicKey(s.other.ID()), s.other.Identity().Public());
  }
  // The comparison in the loop would also hold for two lists that both lack a protocol, so the two
  // names are looked for by themselves.
  const auto protocols = p->b->Protocols();
  EXPECT_NE(std::find(protocols.begin(), protocols.end(), "/ipfs/id/1.0.0"), protocols.end());
  EXPECT_NE(std::find(protocols.begin(), protocols.end(), "/ipfs/ping/1.0.0"), protocols.end());
}

// What peers observe of our address: the IP they see is confirmed once peers at four distinct
// IPs saw it (here loopback's 127.0.0.2 to .5 see us at 127.0.0.1), not before.
TEST(IdentifyTest, OurObservedIPIsConfirmedByPeersAtFourDistinctIPs) {
  HostConfig c;
  c.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
  auto self = Host::New(c).value();
  auto identify = IdentifyService::Start(self, "self");
  std::vector<std::shared_ptr<Host>> peers;
  std::vector<std::shared_ptr<IdentifyService>> services;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Runs before each connection, so with 0, 1, 2 and 3 observers; the fourth is checked after
    // the loop.
    EXPECT_TRUE(identify->ConfirmedObservedHosts().empty());
    HostConfig pc;
    pc.identity = PrivateKey::GenerateEd25519();
    pc.listen_addrs = {"/ip4/127.0.0." + std::to_string(2 + i) + "/tcp/0"};
    peers.push_back(Host::New(pc).value());
    services.push_back(IdentifyService::Start(peers.back(), "peer"));
    ASSERT_TRUE(self->Connect(peers.back()->ID(), peers.back()->Addrs(),
                              After(std::chrono::seconds(5)))
                    .has_value());
    // What the peer observed comes in its identify record, so the count is settled once the peer
    // is identified, not once it is connected.
    ASSERT_TRUE(identify->WaitIdentified(peers.back()->ID(), After(std::chrono::seconds(5))));
  }
  EXPECT_EQ(identify->ConfirmedObservedHosts(), std::vector<std::string>{"127.0.0.1"});
  self->Close();
  for (auto& p : peers) p->Close();
}

// The handler is set after a has identified b, so its name can reach a's peerstore only through a
// later update from b.
TEST(IdentifyTest, NewHandlersArePushed) {
  auto p = MakePair();
  ASSERT_TRUE(p->a->Connect(p->b->ID(), p->b->Addrs(), After(std::chrono::seconds(5))).has_value());
  ASSERT_TRUE(p->ia->WaitIdentified(p->b->ID(), After(std::chrono::seconds(5))));
  p->b->SetStreamHandler("/test/new/1.0.0", [](std::shared_ptr<Stream>) {});
  bool seen = false;
  // The test polls, as it has no event to wait for: 200 rounds of 10 ms give the push about 2
  // seconds to arrive.
  for (int i = 0; i < 200 && !seen; ++i) {
    const auto known = p->a->peerstore().Protocols(p->b->ID());
    seen = std::find(known.begin(), known.end(), "/test/new/1.0.0") != known.end();
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
}

// The pushes run on the service's threads: once the host and the service are closed, none is
// left, also when protocols changed just before, and the service is freed with its owner.
TEST(IdentifyTest, ClosingLeavesNoPushRunning) {
  // Taken before the first round makes its hosts, so that every round is measured against the same
  // baseline.
  const size_t before = libp2p::testing::BaselineThreadCount();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto p = MakePair();
    ASSERT_TRUE(p->a->Connect(p->b->ID(), p->b->Addrs(), After(std::chrono::seconds(5))));
    ASSERT_TRUE(p->ia->WaitIdentified(p->b->ID(), After(std::chrono::seconds(5))));
    // Five changes right before closing make it likely that pushes are under way when Close is
    // called.
    for (int i = 0; i < 5; ++i) {
      p->a->SetStreamHandler("/test/more/" + std::to_string(i), [](std::shared_ptr<Stream>) {});
    }
    // A weak pointer watches the service without keeping it alive. Were a push thread or a handler
    // still holding a strong one after the reset below, expired() would be false.
    std::weak_ptr<IdentifyService> freed = p->ia;
    p->a->Close();
    p->b->Close();
    p->ia->Close();
    p->ib->Close();
    // The count is compared while p still owns the services, so it is Close that must have ended
    // their threads, not the destructors.
    EXPECT_EQ(libp2p::testing::SettledThreadCount(before), before);
    p.reset();
    EXPECT_TRUE(freed.expired());
  }
}

TEST(IdentifyTest, PingRoundTrips) {
  auto p = MakePair();
  ASSERT_TRUE(p->a->Connect(p->b->ID(), p->b->Addrs(), After(std::chrono::seconds(5))).has_value());
  auto rtt = ping::Ping(*p->a, p->b->ID(), After(std::chrono::seconds(5)));
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // successful result. The other assertions of this form rely on the same.
  ASSERT_TRUE(rtt.has_value()) << rtt.error().Text();
  EXPECT_GT(rtt->count(), 0);
}

TEST(IdentifyTest, RecordsRoundTripAndBadOnesAreRefused) {
  IdentifyRecord r;
  r.protocol_version = "ipfs/0.1.0";
  r.agent_version = "x";
  r.public_key = PrivateKey::GenerateEd25519().Public();
  r.listen_addrs = {"/ip4/1.2.3.4/tcp/4001", "/ip6/::1/tcp/5"};
  r.observed_addr = "/ip4/5.6.7.8/tcp/9";
  r.protocols = {"/a", "/b"};
  // Encoding and decoding are checked against each other here, so a mistake made alike in both
  // would pass; the byte strings further down test the decoder alone.
  auto back = DecodeIdentify(EncodeIdentify(r));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->protocol_version, r.protocol_version);
  EXPECT_EQ(back->public_key, r.public_key);
  EXPECT_EQ(back->listen_addrs, r.listen_addrs);
  EXPECT_EQ(back->observed_addr, r.observed_addr);
  EXPECT_EQ(back->protocols, r.protocols);

  // An address of a transport we do not know, and an empty one, are skipped, not fatal.
  const core::Bytes unknown_addr = {0x12, 0x03, 0xff, 0xff, 0x7f, 0x12, 0x00};
  auto skipped = DecodeIdentify(unknown_addr);
  ASSERT_TRUE(skipped.has_value()) << skipped.error().Text();
  EXPECT_TRUE(skipped->listen_addrs.empty());
  struct Case {
    const char* name;
    core::Bytes bytes;
    std::string text;
  };
  // The whole error text is compared, so the wording and the "identify: " prefix are part of what
  // these cases fix.
  const Case table[] = {
      {"truncated", core::Bytes{0x2a, 0x05, 'a'}, "identify: unexpected EOF"},
      {"bad key", core::Bytes{0x0a, 0x04, 0x08, 0x07, 0x12, 0x00},
       "identify: public key: unsupported key type 7"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    auto got = DecodeIdentify(c.bytes);
    // An ASSERT, since reading error() from a successful result on the next line would not be
    // valid.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.text);
  }
}

}  // namespace
}  // namespace zelk::libp2p::identify
