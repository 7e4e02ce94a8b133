// The DHT among ten of our hosts on loopback: joined through one bootstrap host, every routing
// table fills; a provider record put by one host is found from another with its addresses; the
// server's request rules (ADD_PROVIDER only for the sender itself, refused value requests, key
// checks, FIND_NODE of the server itself) and client mode.
#include "platform/libp2p/kad/dht.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/libp2p/kad/errors.h"
#include "platform/libp2p/kad/tests/test_peers.h"
#include "platform/libp2p/tests/tcp_sink.h"
#include "platform/libp2p/tests/thread_count.h"

namespace zelk::libp2p::kad {
namespace {

using namespace std::chrono_literals;

struct Node {
  std::shared_ptr<Host> host;
  std::shared_ptr<identify::IdentifyService> identify;
  std::shared_ptr<KadDht> dht;
};

// The hosts listen on 127.0.0.1: the DHT keeps the loopback addresses peers name.
KadOptions Loopback() {
  KadOptions o;
  o.allow_private_addrs = true;
  return o;
}

struct Swarm {
  std::deque<Node> nodes;  // references stay valid as nodes are added
  ~Swarm() {
    for (auto& n : nodes) n.dht->Close();
    for (auto& n : nodes) n.host->Close();
    for (auto& n : nodes) n.identify->Close();
    // A host's inbound handshakes run on threads of their own that Close does not wait for;
    // give those the dialling side already dropped a moment to end before the process does.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  Node& Add(bool server = true, KadOptions options = Loopback()) {
    HostConfig c;
    c.identity = PrivateKey::GenerateEd25519();
    c.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
    Node n;
    n.host = Host::New(c).value();
    n.identify = identify::IdentifyService::Start(n.host, "kad-test");
    options.server_mode = server;
    options.identify = n.identify;
    n.dht = KadDht::Start(n.host, options);
    nodes.push_back(n);
    return nodes.back();
  }
  // Every node after the first joins through the first.
  void Join(Node& n) {
    ASSERT_TRUE(n.host->Connect(nodes[0].host->ID(), nodes[0].host->Addrs(), After(5s)));
    n.dht->Bootstrap(After(20s));
  }
};

KadMessage Msg(MessageType type, core::Bytes key = {}, std::vector<PeerRecord> providers = {}) {
  KadMessage m = MakeMessage(type, std::move(key));
  m.providers = std::move(providers);
  return m;
}

encoding::Cid ContentKey(std::string_view text) {
  return encoding::Cid::RawOf(core::Bytes(text.begin(), text.end()));
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(KadDhtTest, ProvideOnOneHostFindProvidersFromAnother) {
  Swarm swarm;
  for (int i = 0; i < 10; ++i) swarm.Add();
  for (size_t i = 1; i < swarm.nodes.size(); ++i) swarm.Join(swarm.nodes[i]);
  // A second round lets early joiners learn of later ones.
  for (size_t i = 1; i < swarm.nodes.size(); ++i) swarm.nodes[i].dht->Bootstrap(After(20s));
  // Peers also enter the tables once identify shows they speak the protocol, which ends on
  // threads of its own.
  for (auto& n : swarm.nodes) {
    EXPECT_TRUE(WaitFor([&] { return n.dht->routing_table().Size() >= 5; }, 20s))
        << n.host->ID().ToString() << " holds " << n.dht->routing_table().Size();
  }
  const auto content = ContentKey("ostrel kad test");
  Node& provider = swarm.nodes[3];
  auto provided = provider.dht->Provide(content, After(20s));
  ASSERT_TRUE(provided.has_value()) << provided.error().Text();
  // The record sits on the provider's nearest peers, not only at home. ADD_PROVIDER has no
  // answer: Provide is done once the records are sent, and each peer stores its own a moment
  // later, on its stream handler's thread.
  auto holders = [&] {
    size_t n = 0;
    for (auto& node : swarm.nodes) {
      if (&node != &provider && !node.dht->providers().Get(content.hash().bytes()).empty()) ++n;
    }
    return n;
  };
  EXPECT_TRUE(WaitFor([&] { return holders() >= 5; }, 20s)) << holders() << " holders";

  Node& seeker = swarm.nodes[8];
  auto found = seeker.dht->FindProviders(content, 1, After(20s));
  ASSERT_TRUE(found.has_value()) << found.error().Text();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].id, provider.host->ID());
  EXPECT_EQ((*found)[0].addrs, provider.host->Addrs());
  // Another key has no provider.
  auto none = seeker.dht->FindProviders(ContentKey("nobody"), 1, After(20s));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(KadDhtTest, ServerRequestRules) {
  Swarm swarm;
  Node& server = swarm.Add();
  const PeerId sender = testing::NewPeer(), other = testing::NewPeer();
  const core::Bytes key = ContentKey("rules").hash().bytes();
  const std::vector<std::string> addrs = {"/ip4/127.0.0.1/tcp/9"};

  auto dropped = server.dht->HandleRequest(
      sender, Msg(MessageType::kAddProvider, key, {{other, addrs}}));
  ASSERT_TRUE(dropped.has_value());
  EXPECT_FALSE(dropped->has_value());  // ADD_PROVIDER has no answer
  EXPECT_TRUE(server.dht->providers().Get(key).empty());
  // The sender's own record is kept without addresses (none given, or none it may be dialled
  // at); one that gives them later fills them in.
  auto no_addrs = server.dht->HandleRequest(
      sender, Msg(MessageType::kAddProvider, key, {{sender, {}}}));
  ASSERT_TRUE(no_addrs.has_value());
  ASSERT_EQ(server.dht->providers().Get(key).size(), 1u);
  EXPECT_TRUE(server.dht->providers().Get(key)[0].addrs.empty());
  ASSERT_TRUE(server.dht
                  ->HandleRequest(sender, Msg(MessageType::kAddProvider, key, {{sender, addrs}, {other, addrs}}))
                  .has_value());
  auto held = server.dht->providers().Get(key);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].id, sender);

  auto answer = server.dht->HandleRequest(other, Msg(MessageType::kGetProviders, key));
  ASSERT_TRUE(answer.has_value() && answer->has_value());
  ASSERT_EQ((*answer)->providers.size(), 1u);
  EXPECT_EQ((*answer)->providers[0].id, sender);
  EXPECT_EQ((*answer)->providers[0].addrs, addrs);

  struct Refused {
    const char* name;
    KadMessage request;
    KadReason reason;
  };
  const Refused refused[] = {
      {"put value", Msg(MessageType::kPutValue, key), KadReason::kTypeRefused},
      {"get value", Msg(MessageType::kGetValue, key), KadReason::kTypeRefused},
      {"unknown type", Msg(static_cast<MessageType>(7), key), KadReason::kTypeRefused},
      {"find node without key", Msg(MessageType::kFindNode), KadReason::kMissingKey},
      {"providers of no multihash", Msg(MessageType::kGetProviders, {0xff}),
       KadReason::kBadKey},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    auto got = server.dht->HandleRequest(sender, r.request);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(KindOf(r.reason))) << got.error().Text();
  }
  EXPECT_EQ(KadError(KadReason::kTypeRefused, {"PUT_VALUE"}).Text(),
            "kad: message type PUT_VALUE is not served");

  // FIND_NODE of the server's own id names the server with its addresses.
  auto self = server.dht->HandleRequest(
      sender, Msg(MessageType::kFindNode, server.host->ID().bytes()));
  ASSERT_TRUE(self.has_value() && self->has_value());
  ASSERT_EQ((*self)->closer.size(), 1u);
  EXPECT_EQ((*self)->closer[0].id, server.host->ID());
  EXPECT_EQ((*self)->closer[0].addrs, server.host->Addrs());
  auto ping = server.dht->HandleRequest(sender, Msg(MessageType::kPing));
  ASSERT_TRUE(ping.has_value() && ping->has_value());
  EXPECT_EQ((*ping)->type, MessageType::kPing);
}

TEST(KadDhtTest, OverTheWireAndClientMode) {
  Swarm swarm;
  Node& server = swarm.Add();
  Node& peer = swarm.Add();
  Node& client = swarm.Add(/*server=*/false);
  ASSERT_TRUE(peer.host->Connect(server.host->ID(), server.host->Addrs(), After(5s)));
  ASSERT_TRUE(client.host->Connect(server.host->ID(), server.host->Addrs(), After(5s)));
  // Identify shows which peers speak the protocol: the server peer enters the table, the
  // client does not.
  ASSERT_TRUE(WaitFor([&] { return server.dht->routing_table().Contains(peer.host->ID()); }));
  ASSERT_TRUE(WaitFor([&] { return client.dht->routing_table().Contains(server.host->ID()); }));
  ASSERT_TRUE(client.identify->WaitIdentified(server.host->ID(), After(5s)));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(server.dht->routing_table().Contains(client.host->ID()));
  EXPECT_TRUE(server.dht->Ping(peer.host->ID(), After(5s)).has_value());
  EXPECT_FALSE(server.dht->Ping(client.host->ID(), After(5s)).has_value());

  // A client can still provide through servers and be found.
  const auto content = ContentKey("client provides");
  auto provided = client.dht->Provide(content, After(10s));
  ASSERT_TRUE(provided.has_value()) << provided.error().Text();
  auto found = peer.dht->FindProviders(content, 5, After(10s));
  ASSERT_TRUE(found.has_value()) << found.error().Text();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].id, client.host->ID());

  // An empty table: Provide fails with the lookup's text, FindProviders finds nothing.
  Node& alone = swarm.Add();
  auto lonely = alone.dht->Provide(content, After(2s));
  ASSERT_FALSE(lonely.has_value());
  EXPECT_EQ(lonely.error().Text(), "failed to find any peer in table");
  auto nothing = alone.dht->FindProviders(ContentKey("x"), 1, After(2s));
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->empty());
}

TEST(KadDhtTest, MaintenanceRefreshesTheTableAndDropsExpiredRecords) {
  Swarm swarm;
  ProviderStore::Clock::time_point now{};
  std::mutex mu;
  KadOptions options = Loopback();
  options.now = [&] {
    std::lock_guard lock(mu);
    return now;
  };
  options.refresh_interval = 100ms;
  options.cleanup_interval = 50ms;
  Node& a = swarm.Add(true, options);
  Node& b = swarm.Add();
  ASSERT_TRUE(a.host->Connect(b.host->ID(), b.host->Addrs(), After(5s)));
  ASSERT_TRUE(WaitFor([&] { return a.dht->routing_table().Contains(b.host->ID()); }));
  // c joins through b only; a's next refresh asks b and learns of c.
  Node& c = swarm.Add();
  ASSERT_TRUE(c.host->Connect(b.host->ID(), b.host->Addrs(), After(5s)));
  ASSERT_TRUE(WaitFor([&] { return b.dht->routing_table().Contains(c.host->ID()); }));
  EXPECT_TRUE(WaitFor([&] { return a.dht->routing_table().Contains(c.host->ID()); }));

  // A record under a key nobody asks for is dropped once it has expired.
  a.dht->providers().Add({7}, {b.host->ID(), b.host->Addrs()});
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(a.dht->providers().Size(), 1u);
  {
    std::lock_guard lock(mu);
    now += kProviderValidity;
  }
  EXPECT_TRUE(WaitFor([&] { return a.dht->providers().Size() == 0; }, 2s));
}

// A hostile DHT node: it answers every FIND_NODE with 10,000 closer peers, each named with
// three addresses that accept TCP and then close. The lookup ends having tried the k nearest
// of them at most, and the peerstore keeps no more; without the allow flag their loopback
// addresses are not even dialled.
TEST(KadDhtTest, AHostileAnswerOfTenThousandPeersStaysBounded) {
  constexpr size_t kNamed = 10000, kAddrsEach = 3;
  libp2p::testing::TcpSink counters[kAddrsEach] = {
      libp2p::testing::TcpSink(libp2p::testing::TcpSink::Mode::kClose),
      libp2p::testing::TcpSink(libp2p::testing::TcpSink::Mode::kClose),
      libp2p::testing::TcpSink(libp2p::testing::TcpSink::Mode::kClose)};
  std::vector<PeerRecord> named;
  for (size_t i = 0; i < kNamed; ++i) {
    PeerRecord p{testing::NewPeer(), {}};
    for (const auto& c : counters) p.addrs.push_back(c.Addr());
    named.push_back(std::move(p));
  }
  for (bool allow : {true, false}) {
    SCOPED_TRACE(allow ? "private addresses allowed" : "private addresses refused");
    const int dialled_before =
        counters[0].accepted() + counters[1].accepted() + counters[2].accepted();
    Swarm swarm;
    HostConfig c;
    c.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
    auto hostile = Host::New(c).value();
    std::atomic<int> answered{0};
    hostile->SetStreamHandler(std::string(kKadProtocol), [&](std::shared_ptr<Stream> s) {
      s->SetDeadline(After(10s));
      for (;;) {
        auto request = ReadMessage(*s);
        if (!request) break;
        KadMessage answer = MakeMessage(request->type, request->key);
        if (request->type == MessageType::kFindNode) answer.closer = named;
        ++answered;
        if (!WriteMessage(*s, answer)) break;
      }
      s->Close();
    });
    KadOptions options = Loopback();
    options.allow_private_addrs = allow;
    Node& victim = swarm.Add(true, options);
    ASSERT_TRUE(victim.host->Connect(hostile->ID(), hostile->Addrs(), After(5s)));
    victim.dht->AddPeer(hostile->ID());
    ASSERT_TRUE(victim.dht->routing_table().Contains(hostile->ID()));

    auto closest = victim.dht->GetClosestPeers(testing::NewPeer().bytes(), After(60s));
    ASSERT_TRUE(closest.has_value()) << closest.error().Text();
    EXPECT_GE(answered.load(), 1);
    const int dialled =
        counters[0].accepted() + counters[1].accepted() + counters[2].accepted() - dialled_before;
    if (allow) {
      EXPECT_GT(dialled, 0);
      EXPECT_LE(dialled, static_cast<int>(kBucketSize * kAddrsEach));
    } else {
      EXPECT_EQ(dialled, 0);
    }
    // The hostile node, the named peers tried, and ourselves.
    EXPECT_LE(victim.host->peerstore().Size(), kBucketSize + 2);
    ASSERT_EQ(closest->size(), 1u);
    EXPECT_EQ((*closest)[0].id, hostile->ID());
    hostile->Close();
  }
}

// Close waits for the DHT's own threads (maintenance, bootstrap): once it returns, the process
// runs the threads it ran before the DHT started, and the DHT is freed as soon as its owner
// lets it go.
TEST(KadDhtTest, CloseLeavesNoThreadRunning) {
  HostConfig c;
  c.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
  auto host = Host::New(c).value();
  const size_t before = libp2p::testing::BaselineThreadCount();
  // A thread left running ends a moment later: many rounds make the moment show.
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    auto dht = KadDht::Start(host, Loopback());
    dht->StartBootstrap();
    std::weak_ptr<KadDht> freed = dht;
    dht->Close();
    dht.reset();
    ASSERT_TRUE(freed.expired());
    ASSERT_EQ(libp2p::testing::SettledThreadCount(before), before);
  }
  host->Close();
}

}  // namespace
}  // namespace zelk::libp2p::kad
