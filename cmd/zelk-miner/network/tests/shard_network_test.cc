// The miner's shard network: the announcement cap, the peer lists, the wallet identity, the
// QUIC listen address, and start-ups on loopback (off, identity mismatch, a relay up and one
// down with the refresh reporting again, no bootstrap peers), and a prompt stop when relay and
// DHT peers never answer.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "cmd/zelk-miner/network/cap_announce_addrs.h"
#include "cmd/zelk-miner/network/peer_addrs.h"
#include "cmd/zelk-miner/network/shard_network_start.h"
#include "p2pnet/batch_protocol.h"
#include "p2pnet/identity_key.h"
#include "p2pnet/new_host.h"
#include "p2pnet/kad_discovery.h"
#include "platform/eth/private_key.h"
#include "platform/libp2p/relay/tests/test_relay.h"
#include "platform/libp2p/tests/tcp_sink.h"

namespace zelk::miner {
namespace {

// The tests' hosts listen on 127.0.0.1: the DHT keeps the loopback addresses peers name.
constexpr bool kLoopback = true;

TEST(CapAnnounceAddrsTest, Table) {
  auto many = [](const std::string& prefix, int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
  };
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const auto c = many("/p2p/R/p2p-circuit/p2p/S", 3);
  const auto q = many("/ip4/1.2.3.4/udp/4001/quic-v1/x", 2);
  const auto t = many("/ip4/1.2.3.4/tcp/", 6);
  const auto ten = many("/ip4/1.2.3.4/tcp/", 10);
  const auto dns = many("/dns4/a.example/x", 9);
  std::vector<std::string> eight_with_repeat = many("/ip4/1.2.3.4/tcp/", 7);
  eight_with_repeat.push_back(eight_with_repeat.front());
  struct Case {
    const char* name;
    std::vector<std::string> in;
    int limit;
    std::vector<std::string> want;
  } cases[] = {
      {"classes in order", join({t, q, c}), 8,
       {c[0], c[1], c[2], q[0], t[0], q[1], t[1], t[2]}},
      {"ten tcp", ten, 8, std::vector<std::string>(ten.begin(), ten.begin() + 8)},
      {"no quic or tcp", dns, 8, std::vector<std::string>(dns.begin(), dns.begin() + 8)},
      {"at the limit keeps repeats", eight_with_repeat, 8, eight_with_repeat},
      {"limit below one", ten, 0, ten},
      {"repeats dropped above the limit", join({ten, {ten[0]}}), 9,
       std::vector<std::string>(ten.begin(), ten.begin() + 9)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(CapAnnounceAddrs(k.in, k.limit), k.want);
  }
}

TEST(ParsePeerAddrsTest, SplitsThePeerIdAndRefusesBadEntries) {
  const std::string r = "12D3KooWLnUSexAyzfWEwYtZL1m2fVJJh3YgXdnyvHELdAbGFhKq";
  auto got = ParsePeerAddrs({" /ip4/192.0.2.1/tcp/4001/p2p/" + r + " ", "", "  ", "/p2p/" + r});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].id, r);
  EXPECT_EQ((*got)[0].addrs, std::vector<std::string>{"/ip4/192.0.2.1/tcp/4001"});
  EXPECT_EQ((*got)[1].id, r);
  EXPECT_TRUE((*got)[1].addrs.empty());
  auto bad = ParsePeerAddrs({"/ip4/192.0.2.1/tcp/4001"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "p2p peer \"/ip4/192.0.2.1/tcp/4001\": invalid p2p multiaddr");
  bad = ParsePeerAddrs({"nope"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("p2p peer \"nope\": failed to parse multiaddr"))
      << bad.error().Text();
}

TEST(WalletIdentityTest, PeerIdOfTheSecp256k1Key) {
  auto key = eth::PrivateKey::FromHex(std::string(63, '0') + "1").value();
  auto id = PeerIDOfWalletKey(key);
  ASSERT_TRUE(id.has_value()) << id.error().Text();
  EXPECT_EQ(*id, "16Uiu2HAm3cuhhRL2msUuLF62KRSfneFDx94RsuouyW25Ho42cFMq");
}

TEST(ResolveQUICListenTest, ExplicitWinsThenTheTwinThenAnError) {
  EXPECT_EQ(ResolveQUICListenAddr("/ip4/0.0.0.0/tcp/4001", " /ip4/0.0.0.0/udp/5000/quic-v1 ").value(),
            "/ip4/0.0.0.0/udp/5000/quic-v1");
  EXPECT_EQ(ResolveQUICListenAddr(" /ip4/0.0.0.0/tcp/4001 ", "").value(),
            "/ip4/0.0.0.0/udp/4001/quic-v1");
  auto none = ResolveQUICListenAddr(" ", "");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "p2p QUIC needs -p2p-listen or -p2p-quic-listen");
}

struct Captured {
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<std::vector<std::string>> ready;
  core::LogFn Log() {
    return [this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    };
  }
  bool Logged(std::string_view part) {
    std::lock_guard lock(mu);
    for (const auto& l : lines) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

ShardNetworkDeps Deps(Captured& cap, ShardNetworkTimings timings = {}) {
  ShardNetworkDeps d;
  d.fetch = [](libp2p::Deadline, const p2pnet::ShardRequest&) -> core::Result<core::Bytes> {
    return core::Fail("none");
  };
  d.upload = [](const p2pnet::UploadContext&, std::string_view, core::ByteView, int64_t,
                bool) -> core::Result<core::Bytes> { return core::Fail("none"); };
  d.new_discovery = NewKadDiscovery(kLoopback);
  d.log = cap.Log();
  d.timings = timings;
  return d;
}

TEST(StartShardNetworkTest, BlankListenStartsNothing) {
  Context ctx;
  Captured cap;
  P2PSettings s;
  s.listen = "  ";
  s.relays = {"not parsed when off"};
  auto stop = StartShardNetworkWith(ctx, s, Deps(cap));
  ASSERT_TRUE(stop.has_value()) << stop.error().Text();
  (*stop)();
  EXPECT_TRUE(cap.lines.empty());
}

TEST(StartShardNetworkTest, AKeyFileOtherThanTheWalletKeyIsRefused) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("shard-network-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string key_path = (dir / "p2p.key").string();
  auto file_key = p2pnet::LoadOrCreateKey(key_path).value();
  const std::string file_id = libp2p::PeerId::FromPublicKey(file_key.Public()).ToString();
  auto wallet = eth::PrivateKey::FromHex(std::string(63, '0') + "1").value();
  Context ctx;
  Captured cap;
  P2PSettings s;
  s.listen = "/ip4/127.0.0.1/tcp/0";
  s.key_path = key_path;
  s.wallet_peer_id = PeerIDOfWalletKey(wallet).value();
  auto stop = StartShardNetworkWith(ctx, s, Deps(cap));
  ASSERT_FALSE(stop.has_value());
  EXPECT_EQ(stop.error().Text(), "p2p identity " + file_id +
                                     " does not match miner wallet identity " +
                                     s.wallet_peer_id);
  std::filesystem::remove_all(dir);
}

TEST(StartShardNetworkTest, ReservesOnLiveRelaysSkipsDeadOnesAndRefreshesTheReport) {
  auto relay = libp2p::relay::testing::TestRelay::Start();
  const std::string dead_id = "12D3KooWLnUSexAyzfWEwYtZL1m2fVJJh3YgXdnyvHELdAbGFhKq";
  auto wallet = eth::PrivateKey::FromHex(std::string(63, '0') + "1").value();
  Context ctx;
  Captured cap;
  P2PSettings s;
  s.listen = "/ip4/127.0.0.1/tcp/0";
  s.priv = &wallet;
  s.wallet_peer_id = PeerIDOfWalletKey(wallet).value();
  s.relays = {"/ip4/127.0.0.1/tcp/1/p2p/" + dead_id, relay->Addr()};
  s.on_ready = [&](const std::string& id, const std::vector<std::string>& addrs) {
    std::lock_guard lock(cap.mu);
    EXPECT_EQ(id, s.wallet_peer_id);
    cap.ready.push_back(addrs);
  };
  ShardNetworkTimings fast;
  fast.relay_refresh = std::chrono::milliseconds(100);
  auto stop = StartShardNetworkWith(ctx, s, Deps(cap, fast));
  ASSERT_TRUE(stop.has_value()) << stop.error().Text();
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(cap.mu);
      if (cap.ready.size() >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  (*stop)();
  std::lock_guard lock(cap.mu);
  ASSERT_GE(cap.ready.size(), 2u);
  const std::string circuit = relay->Addr() + "/p2p-circuit/p2p/" + s.wallet_peer_id;
  for (const auto& r : cap.ready) {
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back(), circuit);
    EXPECT_EQ(std::count_if(r.begin(), r.end(),
                            [](const std::string& a) {
                              return a.find("/p2p-circuit") != std::string::npos;
                            }),
              1);
  }
  bool dead_logged = false, serving_logged = false, no_bootstrap = false;
  for (const auto& l : cap.lines) {
    dead_logged |= l.starts_with("p2p: relay " + dead_id + " unavailable: reserve on relay " + dead_id);
    serving_logged |= l.starts_with("p2p: serving shards as peer " + s.wallet_peer_id +
                                    ", announcing [") &&
                      l.ends_with(circuit + "]");
    no_bootstrap |= l == "p2p: no bootstrap peers configured (-p2p-peers): the miner is "
                         "reachable only by peers that already know it";
  }
  EXPECT_TRUE(dead_logged);
  EXPECT_TRUE(serving_logged);
  EXPECT_TRUE(no_bootstrap);
}

TEST(StartShardNetworkTest, TheBatchCoSignatureIsAskedThroughTheRelayCircuit) {
  auto relay = libp2p::relay::testing::TestRelay::Start();
  auto wallet = eth::PrivateKey::FromHex(std::string(63, '0') + "2").value();
  Context ctx;
  Captured cap;
  P2PSettings s;
  s.listen = "/ip4/127.0.0.1/tcp/0";
  s.priv = &wallet;
  s.wallet_peer_id = PeerIDOfWalletKey(wallet).value();
  s.relays = {relay->Addr()};
  ShardNetworkDeps deps = Deps(cap);
  deps.sign_batch = [](libp2p::Deadline, std::string_view doc) {
    return p2pnet::BatchReply{403, "{\"error\":\"not stored: " + std::string(doc) + "\"}"};
  };
  auto stop = StartShardNetworkWith(ctx, s, std::move(deps));
  ASSERT_TRUE(stop.has_value()) << stop.error().Text();
  auto gateway = p2pnet::NewHost({.key_path = "", .listen_addrs = {"/ip4/127.0.0.1/tcp/0"},
                                  .enable_relay = true}).value();
  const std::string circuit = relay->Addr() + "/p2p-circuit/p2p/" + s.wallet_peer_id;
  auto reply = p2pnet::SignBatchP2P(libp2p::After(std::chrono::seconds(10)), gateway.host.get(),
                                    s.wallet_peer_id, {circuit}, "{}");
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->status, 403);
  EXPECT_EQ(reply->body, "{\"error\":\"not stored: {}\"}");
  gateway.Close();
  (*stop)();
}

TEST(StartShardNetworkTest, AnnouncesThroughABootstrapPeerAndRefusesADeadOne) {
  auto boot = p2pnet::NewHost({.key_path = "", .listen_addrs = {"/ip4/127.0.0.1/tcp/0"}}).value();
  auto boot_dht = p2pnet::Discovery::New(http::CancelToken(), boot, {}, true, kLoopback).value();
  const std::string boot_addr =
      boot.host->Addrs().front() + "/p2p/" + boot.host->ID().ToString();
  Context ctx;
  Captured cap;
  P2PSettings s;
  s.listen = "/ip4/127.0.0.1/tcp/0";
  s.miner_addr = "cosmos1miner";
  s.peers = {boot_addr};
  auto stop = StartShardNetworkWith(ctx, s, Deps(cap));
  ASSERT_TRUE(stop.has_value()) << stop.error().Text();
  for (int i = 0; i < 500 && !cap.Logged("p2p: announced cosmos1miner in the DHT"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  (*stop)();
  EXPECT_TRUE(cap.Logged("p2p: announced cosmos1miner in the DHT"));
  EXPECT_FALSE(cap.Logged("p2p: no bootstrap peers configured"));

  const std::string dead_id = "12D3KooWLnUSexAyzfWEwYtZL1m2fVJJh3YgXdnyvHELdAbGFhKq";
  s.peers = {boot_addr, "/ip4/127.0.0.1/tcp/1/p2p/" + dead_id};
  auto refused = StartShardNetworkWith(ctx, s, Deps(cap));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Text().starts_with("p2p discovery: bootstrap " + dead_id + ": "))
      << refused.error().Text();
  boot_dht->Close();
  boot.Close();
}

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Peers that take the connection and never answer: a relay whose handshake never comes, and a
// DHT peer that reads queries without a word. Their calls would hold the shutdown 10 to 30 s
// each; it ends them at once, whether the daemon's context ends during the start-up (which is
// reserving on the relay) or the stop function runs (while the announcement waits on the DHT
// peer).
TEST(StartShardNetworkTest, StopsAtOnceWhenRelayAndDhtPeersNeverAnswer) {
  constexpr auto kPrompt = std::chrono::seconds(8);
  const std::string some_id = "12D3KooWLnUSexAyzfWEwYtZL1m2fVJJh3YgXdnyvHELdAbGFhKq";
  {
    SCOPED_TRACE("relay, the daemon's context ends");
    libp2p::testing::TcpSink relay(libp2p::testing::TcpSink::Mode::kHold);
    ASSERT_TRUE(relay.ok());
    Context ctx;
    Captured cap;
    P2PSettings s;
    s.listen = "/ip4/127.0.0.1/tcp/0";
    s.relays = {relay.Addr() + "/p2p/" + some_id};
    std::optional<core::Result<std::function<void()>>> started;
    std::thread starter([&] { started = StartShardNetworkWith(ctx, s, Deps(cap)); });
    const bool reserving = WaitUntil([&] { return relay.accepted() > 0; });
    const auto t0 = std::chrono::steady_clock::now();
    ctx.Cancel();
    starter.join();
    ASSERT_TRUE(reserving);
    ASSERT_TRUE(started.has_value());
    if (*started) (**started)();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kPrompt);
  }
  {
    SCOPED_TRACE("DHT peer, the stop function runs");
    auto silent =
        p2pnet::NewHost({.key_path = "", .listen_addrs = {"/ip4/127.0.0.1/tcp/0"}}).value();
    std::atomic<int> queries{0};
    silent.host->SetStreamHandler(std::string(libp2p::kad::kKadProtocol),
                                  [&](std::shared_ptr<libp2p::Stream> st) {
                                    ++queries;
                                    uint8_t byte;
                                    st->SetReadDeadline(libp2p::After(std::chrono::seconds(60)));
                                    while (st->Read(std::span<uint8_t>(&byte, 1))) {
                                    }
                                  });
    Context ctx;
    Captured cap;
    P2PSettings s;
    s.listen = "/ip4/127.0.0.1/tcp/0";
    s.miner_addr = "cosmos1miner";
    s.peers = {silent.host->Addrs().front() + "/p2p/" + silent.host->ID().ToString()};
    auto stop = StartShardNetworkWith(ctx, s, Deps(cap));
    ASSERT_TRUE(stop.has_value()) << stop.error().Text();
    EXPECT_TRUE(WaitUntil([&] { return queries > 0; }));
    const auto t0 = std::chrono::steady_clock::now();
    (*stop)();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kPrompt);
    silent.Close();
  }
}

}  // namespace
}  // namespace zelk::miner
