// The relay side of the shard network: the circuit address a reservation yields, the filter of
// circuits through this host, ConnectPeer's refusals and its shortcut for a connected peer, and
// a reservation on a loopback relay, and a shard fetched and a batch co-signature asked through
// its circuit, and a circuit near its limit left to end while a fresh one takes the new streams.
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "p2pnet/batch_protocol.h"
#include "p2pnet/connect_peer.h"
#include "p2pnet/provider_stream.h"
#include "p2pnet/reserve_circuit.h"
#include "p2pnet/self_circuits.h"
#include "p2pnet/shard_fetch_p2p.h"
#include "p2pnet/shard_server.h"
#include "p2pnet/shard_verify.h"
#include "p2pnet/shard_upload.h"
#include "platform/core/status_macros.h"
#include "platform/libp2p/relay/relay_client.h"
#include "platform/libp2p/relay/tests/test_relay.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::p2pnet {
namespace {

constexpr const char* kR = "12D3KooWLnUSexAyzfWEwYtZL1m2fVJJh3YgXdnyvHELdAbGFhKq";
constexpr const char* kS = "16Uiu2HAm3cuhhRL2msUuLF62KRSfneFDx94RsuouyW25Ho42cFMq";

std::shared_ptr<libp2p::Host> NewLoopbackHost() {
  libp2p::HostConfig config;
  config.identity = libp2p::PrivateKey::GenerateEd25519();
  config.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
  return libp2p::Host::New(std::move(config)).value();
}

TEST(CircuitAddrForTest, FormsTheFullOrTheShortCircuit) {
  const std::string r = kR, s = kS;
  const std::string full = "/ip4/192.0.2.1/tcp/4001/p2p/" + r + "/p2p-circuit/p2p/" + s;
  const std::string short_form = "/p2p/" + r + "/p2p-circuit/p2p/" + s;
  struct Case {
    std::vector<std::string> relay_addrs;
    std::string want;
  } cases[] = {
      {{"/ip4/192.0.2.1/tcp/4001/p2p/" + r}, full},
      {{"/ip4/192.0.2.1/tcp/4001"}, full},
      {{"  /ip4/192.0.2.1/tcp/4001/p2p/" + r + " "}, full},
      {{}, short_form},
      {{"/ip4/192.0.2.9/tcp/4001/p2p/" + r + "/p2p-circuit"}, short_form},
      {{"/p2p/" + r}, short_form},
      {{"/ip4/192.0.2.1/tcp/4001", "/ip4/192.0.2.2/tcp/4001"}, full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relay_addrs.empty() ? "no address" : c.relay_addrs.front());
    auto got = CircuitAddrFor(r, c.relay_addrs, s);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(SelfCircuitsTest, DropsOnlyCircuitsRelayedByThisHost) {
  auto self = libp2p::PeerId::Parse(kR).value();
  const std::string t = kS;
  const std::string through_self = "/ip4/192.0.2.1/tcp/4001/p2p/" + std::string(kR) +
                                   "/p2p-circuit/p2p/" + t;
  const std::string through_other = "/ip4/192.0.2.1/tcp/4001/p2p/" + t + "/p2p-circuit/p2p/" + kR;
  const std::string circuit_first = "/p2p-circuit/p2p/" + t;
  const std::string no_peer_before = "/ip4/192.0.2.1/tcp/4001/p2p-circuit";
  const std::string plain = "/ip4/192.0.2.1/tcp/4001";
  // Only the first p2p-circuit is looked at.
  const std::string second_hop_self = "/p2p/" + t + "/p2p-circuit/p2p/" + std::string(kR) +
                                      "/p2p-circuit/p2p/" + t;
  struct Case {
    std::string addr;
    bool self;
  } cases[] = {{through_self, true},     {through_other, false}, {circuit_first, false},
               {no_peer_before, false},  {plain, false},         {second_hop_self, false},
               {"not an address", false}};
  std::vector<std::string> all, kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(CircuitRelayIs(self, c.addr), c.self);
    all.push_back(c.addr);
    if (!c.self) kept.push_back(c.addr);
  }
  EXPECT_EQ(WithoutSelfCircuits(self, all), kept);
}

TEST(ConnectPeerTest, RefusesBadTargetsAndSkipsAConnectedPeer) {
  auto a = NewLoopbackHost();
  auto b = NewLoopbackHost();
  const auto deadline = libp2p::After(std::chrono::seconds(10));
  struct Case {
    libp2p::Host* host;
    std::string peer, error;
  } cases[] = {
      {nullptr, b->ID().ToString(), "p2pnet: host is required"},
      {a.get(), "", "p2pnet: provider is required"},
      {a.get(), a->ID().ToString(), "p2pnet: refusing to dial this host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto st = ConnectPeer(deadline, c.host, c.peer, {});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.error);
  }
  EXPECT_EQ(a->NumConnections(), 0u);
  ASSERT_TRUE(ConnectPeer(deadline, a.get(), b->ID().ToString(), b->Addrs()).has_value());
  ASSERT_EQ(a->NumConnections(), 1u);
  // Connected: no dial, so an address that cannot be dialled does not matter.
  ASSERT_TRUE(
      ConnectPeer(deadline, a.get(), b->ID().ToString(), {"/ip4/192.0.2.1/tcp/1"}).has_value());
  EXPECT_EQ(a->NumConnections(), 1u);
  // The upload client dials through ConnectPeer too.
  auto up = UploadShardChunk(deadline, a.get(), a->ID().ToString(), {}, "{}", core::Bytes(1), 0,
                             true);
  ASSERT_FALSE(up.has_value());
  EXPECT_EQ(up.error().Text(),
            "connect " + a->ID().ToString() + ": p2pnet: refusing to dial this host");
  a->Close();
  b->Close();
}

TEST(ReserveCircuitTest, ReservesAndGivesTheCircuitThatReachesTheHost) {
  auto relay = libp2p::relay::testing::TestRelay::Start();
  auto miner = NewLoopbackHost();
  auto client = NewLoopbackHost();
  auto miner_relay = libp2p::relay::RelayClient::Enable(miner);
  auto client_relay = libp2p::relay::RelayClient::Enable(client);
  const std::string relay_id = relay->host().ID().ToString();
  const auto deadline = libp2p::After(std::chrono::seconds(10));

  auto bad = ReserveCircuit(deadline, miner.get(), miner->ID().ToString(), {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "p2pnet: a host cannot reserve on itself");
  bad = ReserveCircuit(deadline, miner.get(), "", {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "p2pnet: relay peer id is required");

  auto addr = ReserveCircuit(deadline, miner.get(), relay_id, {relay->Addr()});
  ASSERT_TRUE(addr.has_value()) << addr.error().Text();
  EXPECT_EQ(*addr, relay->Addr() + "/p2p-circuit/p2p/" + miner->ID().ToString());
  auto st = ConnectPeer(deadline, client.get(), miner->ID().ToString(), {*addr});
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(client->ConnAddrs(miner->ID()).front(),
            relay->host().Addrs().front() + "/p2p/" + relay_id + "/p2p-circuit");

  // A relay that does not answer: the error names it.
  auto down = NewLoopbackHost();
  const std::string down_id = down->ID().ToString();
  const std::string down_addr = down->Addrs().front();
  down->Close();
  auto failed = ReserveCircuit(deadline, miner.get(), down_id, {down_addr});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Text().starts_with("reserve on relay " + down_id + ": "))
      << failed.error().Text();
  miner->Close();
  client->Close();
}

// A miner reserved on a loopback relay and a reader that reaches it only through the circuit.
struct RelayedMiner {
  explicit RelayedMiner(libp2p::relay::RelayLimits limits = {})
      : relay(libp2p::relay::testing::TestRelay::Start(limits)) {}
  std::shared_ptr<libp2p::relay::testing::TestRelay> relay;
  std::shared_ptr<libp2p::Host> miner = NewLoopbackHost();
  std::shared_ptr<libp2p::Host> reader = NewLoopbackHost();
  std::shared_ptr<libp2p::relay::RelayClient> miner_relay =
      libp2p::relay::RelayClient::Enable(miner);
  std::shared_ptr<libp2p::relay::RelayClient> reader_relay =
      libp2p::relay::RelayClient::Enable(reader);
  const std::string id = miner->ID().ToString();
  ~RelayedMiner() {
    miner->Close();
    reader->Close();
  }
  // The reservation's circuit address (empty when it failed).
  std::string Reserve() {
    auto circuit = ReserveCircuit(libp2p::After(std::chrono::seconds(10)), miner.get(),
                                  relay->host().ID().ToString(), {relay->Addr()});
    return circuit ? *circuit : std::string();
  }
};

// An upload tells the connection its stream ran on: through the relay when the miner was
// reached by its circuit, direct when by its own address.
TEST(UploadShardChunkTest, TellsWhetherTheUploadWentThroughARelay) {
  RelayedMiner m;
  const std::string circuit = m.Reserve();
  ASSERT_FALSE(circuit.empty());
  auto server = ShardUploadServer::New(m.miner,
                                       [](const UploadContext&, std::string_view, core::ByteView,
                                          int64_t, bool) -> core::Result<core::Bytes> {
                                         return core::ToBytes("{}");
                                       });
  ASSERT_TRUE(server.has_value()) << server.error().Text();
  struct Case {
    const char* name;
    std::vector<std::string> addrs;
    bool relayed;
  } cases[] = {
      {"the circuit", {circuit}, true},
      {"the miner's own address", m.miner->Addrs(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A reader of its own each time, so that no connection of the case before serves.
    auto reader = NewLoopbackHost();
    auto reader_relay = libp2p::relay::RelayClient::Enable(reader);
    bool relayed = !c.relayed;
    auto up = UploadShardChunk(libp2p::After(std::chrono::seconds(10)), reader.get(), m.id,
                               c.addrs, "{}", core::Bytes(1024, 7), 0, true, nullptr, &relayed);
    ASSERT_TRUE(up.has_value()) << up.error().Text();
    EXPECT_EQ(relayed, c.relayed);
    reader->Close();
  }
  (*server)->Close();
}

TEST(ConnectPeerTest, AGoingRelayedConnectionServesInsteadOfAnotherCircuit) {
  RelayedMiner m;
  const std::string circuit = m.Reserve();
  ASSERT_FALSE(circuit.empty());
  // The miner's announced direct address refuses (it is behind a NAT).
  auto gone = NewLoopbackHost();
  const std::string refused = gone->Addrs().front();
  gone->Close();
  const auto deadline = libp2p::After(std::chrono::seconds(10));
  for (int upload = 0; upload < 3; ++upload) {
    SCOPED_TRACE(upload);
    auto st = ConnectPeer(deadline, m.reader.get(), m.id, {refused, circuit});
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }
  EXPECT_FALSE(m.reader->IsConnected(m.miner->ID()));
  EXPECT_EQ(m.relay->service().Counts().circuits, 1u);
  // Asked to dial afresh (a stream on the relayed connection failed): a second circuit.
  ASSERT_TRUE(ConnectPeer(deadline, m.reader.get(), m.id, {refused, circuit}, false).has_value());
  EXPECT_EQ(m.relay->service().Counts().circuits, 2u);
  // Once no relayed connection runs, the addresses are dialled again.
  m.reader->ClosePeer(m.miner->ID());
  ASSERT_TRUE(ConnectPeer(deadline, m.reader.get(), m.id, {refused, circuit}).has_value());
  EXPECT_EQ(m.relay->service().Counts().circuits, 3u);
}

TEST(ConnectPeerTest, AStreamGoesOnAFreshCircuitOnceTheRunningOneNearsItsLimit) {
  // The relay ends each circuit after 3 s; a relayed connection takes new streams for 1 s.
  libp2p::relay::RelayLimits limits;
  limits.circuit_duration = std::chrono::seconds(3);
  RelayedMiner m(limits);
  const std::string circuit = m.Reserve();
  ASSERT_FALSE(circuit.empty());
  // The miner answers each request 1.8 s after it came.
  const std::string slow = "/test/late-answer/1.0.0";
  m.miner->SetStreamHandler(slow, [](std::shared_ptr<libp2p::Stream> s) {
    uint8_t b = 0;
    if (!libp2p::ReadFull(*s, {&b, 1})) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    (void)s->Write(core::ByteView(&b, 1));
    (void)s->Close();
  });
  auto ask = [&](uint8_t v) -> core::Status {
    auto s = OpenProviderStream(libp2p::After(std::chrono::seconds(10)), m.reader.get(), m.id,
                                {circuit}, slow, std::chrono::milliseconds(1000));
    if (!s) return core::Fail(s.error());
    RETURN_IF_ERROR((*s)->Write(core::ByteView(&v, 1)));
    uint8_t back = 0;
    RETURN_IF_ERROR(libp2p::ReadFull(**s, {&back, 1}));
    if (back != v) return core::Fail("wrong answer");
    return {};
  };
  auto first = ask(1);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(m.relay->service().Counts().circuits, 1u);
  // 1.8 s into the first circuit: an answer on it would come after the relay ended it.
  auto second = ask(2);
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  EXPECT_EQ(m.relay->service().Counts().circuits, 2u);
  // Two asked at once once that one is old too: one more circuit for both.
  core::Status third, fourth;
  {
    std::jthread a([&] { third = ask(3); });
    std::jthread b([&] { fourth = ask(4); });
  }
  ASSERT_TRUE(third.has_value()) << third.error().Text();
  ASSERT_TRUE(fourth.has_value()) << fourth.error().Text();
  EXPECT_EQ(m.relay->service().Counts().circuits, 3u);
}

TEST(FetchShardP2PTest, ReadsAShardThroughTheRelayAndChecksItsHash) {
  RelayedMiner m;
  auto& relay = m.relay;
  auto& reader = m.reader;
  core::Bytes shard(300000);
  for (size_t i = 0; i < shard.size(); ++i) shard[i] = static_cast<uint8_t>(i * 31 + 7);
  const std::string hash = ShardCommitment(shard);
  // The miner serves its one shard, and a forged copy under another hash.
  auto server = ShardServer::New(m.miner, [&](libp2p::Deadline, const ShardRequest& r)
                                            -> core::Result<core::Bytes> {
    if (r.hash == hash) return shard;
    return core::Fail("not stored");
  });
  ASSERT_TRUE(server.has_value());
  const auto deadline = libp2p::After(std::chrono::seconds(10));
  const std::string circuit_addr = m.Reserve();
  ASSERT_FALSE(circuit_addr.empty());
  const std::string* circuit = &circuit_addr;
  const std::string& id = m.id;

  auto got = FetchShardP2P(deadline, reader.get(), id, {*circuit}, {.hash = hash, .cid = "", .intent = "ab"});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, shard);
  EXPECT_FALSE(reader->IsConnected(m.miner->ID()));  // only the relayed connection runs

  const std::string other(64, 'f');
  auto missing = FetchShardP2P(deadline, reader.get(), id, {*circuit}, {.hash = other, .cid = "", .intent = ""});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "shard peer " + id + ": status 1");
  // Both reads ran over the one circuit.
  EXPECT_EQ(relay->service().Counts().circuits, 1u);
  auto no_hash = FetchShardP2P(deadline, reader.get(), id, {*circuit}, {});
  ASSERT_FALSE(no_hash.has_value());
  EXPECT_EQ(no_hash.error().Text(), "p2pnet: shard request needs a hash");

  // A peer with no reservation on the relay cannot be reached through it.
  auto stranger = NewLoopbackHost();
  const std::string stranger_id = stranger->ID().ToString();
  auto unreachable = FetchShardP2P(deadline, reader.get(), stranger_id,
                                   {relay->Addr() + "/p2p-circuit/p2p/" + stranger_id},
                                   {.hash = hash, .cid = "", .intent = ""});
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(unreachable.error().Text().starts_with("connect " + stranger_id + ": "))
      << unreachable.error().Text();
  (*server)->Close();
  stranger->Close();
}

// A read whose client has gone ends while the miner still holds it, its stream reset; one
// whose client stays reads the shard as without a watch.
TEST(FetchShardP2PTest, AReadWhoseClientGoesEndsAtOnceItsStreamReset) {
  RelayedMiner m;
  core::Bytes shard(200000, 0x4d);
  const std::string hash = ShardCommitment(shard);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> asked{0};
  auto server = ShardServer::New(m.miner, [&](libp2p::Deadline, const ShardRequest&)
                                            -> core::Result<core::Bytes> {
    if (++asked == 1) released.wait();
    return shard;
  });
  ASSERT_TRUE(server.has_value());
  const std::string circuit = m.Reserve();
  ASSERT_FALSE(circuit.empty());
  std::atomic<bool> gone{false};
  auto left = std::async(std::launch::async, [&] {
    return FetchShardP2P(libp2p::After(std::chrono::seconds(30)), m.reader.get(), m.id, {circuit},
                         {.hash = hash, .cid = "", .intent = "ab"}, [&] { return gone.load(); });
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (asked.load() < 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(asked.load(), 1);
  gone = true;
  ASSERT_EQ(left.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  auto refused = left.get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "shard peer " + m.id + ": the client has gone");
  release.set_value();
  auto stayed = FetchShardP2P(libp2p::After(std::chrono::seconds(10)), m.reader.get(), m.id,
                              {circuit}, {.hash = hash, .cid = "", .intent = "ab"},
                              [] { return false; });
  ASSERT_TRUE(stayed.has_value()) << stayed.error().Text();
  EXPECT_EQ(*stayed, shard);
  (*server)->Close();
}

TEST(SignBatchP2PTest, AsksTheMinerThroughTheRelayAndBringsBackItsStatusAndAnswer) {
  RelayedMiner m;
  auto& gateway = m.reader;
  std::string seen;
  auto server = BatchServer::New(m.miner, [&](libp2p::Deadline, std::string_view doc) {
    seen = std::string(doc);
    if (doc == "{}") return BatchReply{400, R"({"error":"invalid batch document: no rows"})"};
    return BatchReply{200, R"({"miner_id":7,"signature":"0x01"})"};
  });
  ASSERT_TRUE(server.has_value());
  const auto deadline = libp2p::After(std::chrono::seconds(10));
  const std::string circuit_addr = m.Reserve();
  ASSERT_FALSE(circuit_addr.empty());
  const std::string* circuit = &circuit_addr;
  const std::string& id = m.id;
  const std::string doc = R"({"intent_id":"ab","miner_id":7,"rows":[]})";

  auto ok = SignBatchP2P(deadline, gateway.get(), id, {*circuit}, doc);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, R"({"miner_id":7,"signature":"0x01"})");
  EXPECT_EQ(seen, doc);
  auto refused = SignBatchP2P(deadline, gateway.get(), id, {*circuit}, "{}");
  ASSERT_TRUE(refused.has_value()) << refused.error().Text();
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body, R"({"error":"invalid batch document: no rows"})");
  auto big = SignBatchP2P(deadline, gateway.get(), id, {*circuit},
                          std::string(kMaxBatchDocument + 1, ' '));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().Text(), "p2pnet: batch document over 1048576 bytes");
  (*server)->Close();
  // Without the protocol the stream is refused.
  auto gone = SignBatchP2P(deadline, gateway.get(), id, {*circuit}, doc);
  EXPECT_FALSE(gone.has_value());
}

}  // namespace
}  // namespace zelk::p2pnet
