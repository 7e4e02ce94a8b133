// The gateway's reach to miners behind a NAT, on loopback: a holder with an endpoint nobody can
// use and a relay circuit is read through the relay; one that announces no circuit, and a
// holder with a usable endpoint, go to HTTP; a circuit that fails falls back to HTTP (an error
// of both names each). The
// gateway's relay of uploads and batch co-signatures goes to such a miner through its circuit.
#include "testing/fakenet/node/relayed_shard_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <thread>

#include "p2pnet/batch_protocol.h"
#include "p2pnet/chunk_offset.h"
#include "p2pnet/reserve_circuit.h"
#include "p2pnet/shard_server.h"
#include "p2pnet/shard_upload.h"
#include "p2pnet/shard_verify.h"
#include "platform/core/base64.h"
#include "platform/core/json_reader.h"
#include "platform/core/mutex.h"
#include "platform/http/curl_client.h"
#include "testing/fakenet/node/miner_relay.h"
#include "testing/fakenet/node/testing/wait_until.h"
#include "platform/libp2p/relay/relay_client.h"
#include "platform/libp2p/relay/tests/test_relay.h"

namespace zelk::fakenet {
namespace {

std::shared_ptr<libp2p::Host> LoopbackHost() {
  libp2p::HostConfig config;
  config.identity = libp2p::PrivateKey::GenerateEd25519();
  config.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
  return libp2p::Host::New(std::move(config)).value();
}

// A miner behind a NAT with a reservation on a loopback relay, the gateway's host beside it, and
// a registry that lists the miner as 0xab (id 7) with an endpoint nobody can use and its circuit.
struct NattedMiner {
  explicit NattedMiner(libp2p::relay::RelayLimits limits = {})
      : relay(libp2p::relay::testing::TestRelay::Start(limits)),
        miner_relay(libp2p::relay::RelayClient::Enable(miner)),
        gateway_relay(libp2p::relay::RelayClient::Enable(gateway)) {
    auto circuit = p2pnet::ReserveCircuit(libp2p::After(std::chrono::seconds(10)), miner.get(),
                                          relay->host().ID().ToString(), {relay->Addr()});
    EXPECT_TRUE(circuit.has_value()) << circuit.error().Text();
    net.Edit([&](FakeState& st) {
      st.gateway.miners["0xab"] = {{"miner_address", "0xab"},
                                   {"miner_id", 7},
                                   {"endpoint", "http://127.0.0.1:1"},
                                   {"peer_id", miner->ID().ToString()},
                                   {"peer_addrs", {circuit.value_or("")}}};
    });
  }
  ~NattedMiner() {
    miner->Close();
    gateway->Close();
  }
  // The gateway's relay of uploads and batch co-signatures.
  FakeNet::UploadRelay Relayed() {
    return NodeMinerRelay(net, std::make_shared<http::CurlClient>(), gateway);
  }

  std::shared_ptr<libp2p::relay::testing::TestRelay> relay;
  std::shared_ptr<libp2p::Host> miner = LoopbackHost(), gateway = LoopbackHost();
  std::shared_ptr<libp2p::relay::RelayClient> miner_relay, gateway_relay;
  FakeNet net;
};

// The gateway's HTTP way to a miner behind a NAT: refused, and counted.
struct RefusedHttp {
  std::atomic<int> asked{0};
  ShardFetch Fetch() {
    return [this](const std::string&, const std::string&, const std::string&,
                  const ClientGone&) -> core::Result<core::Bytes> {
      ++asked;
      return core::Fail("connection refused");
    };
  }
};

TEST(RelayedShardFetchTest, AMinerBehindANatIsReadThroughItsCircuitAndTheOthersOverHttp) {
  auto relay = libp2p::relay::testing::TestRelay::Start();
  auto miner = LoopbackHost();
  auto gateway = LoopbackHost();
  auto miner_relay = libp2p::relay::RelayClient::Enable(miner);
  auto gateway_relay = libp2p::relay::RelayClient::Enable(gateway);
  core::Bytes shard(50000, 0x3c);
  const std::string hash = p2pnet::ShardCommitment(shard);
  auto server = p2pnet::ShardServer::New(
      miner, [&](libp2p::Deadline, const p2pnet::ShardRequest& r) -> core::Result<core::Bytes> {
        if (r.hash == hash && r.intent == "ab12") return shard;
        return core::Fail("not stored");
      });
  ASSERT_TRUE(server.has_value());
  auto circuit = p2pnet::ReserveCircuit(libp2p::After(std::chrono::seconds(10)), miner.get(),
                                        relay->host().ID().ToString(), {relay->Addr()});
  ASSERT_TRUE(circuit.has_value()) << circuit.error().Text();

  const std::string natted = "http://127.0.0.1:1", no_circuit = "http://127.0.0.1:2",
                    wrong_circuit = "http://127.0.0.1:3", public_endpoint = "http://miner.example:80";
  const std::string id = miner->ID().ToString();
  MinerByEndpoint lookup = [&](const std::string& endpoint) -> std::optional<MinerPeer> {
    if (endpoint == natted || endpoint == public_endpoint) {
      return MinerPeer{id, {"/ip4/192.168.1.2/tcp/7001", *circuit}};
    }
    if (endpoint == no_circuit) return MinerPeer{id, {"/ip4/192.168.1.2/tcp/7001"}};
    if (endpoint == wrong_circuit) {
      const std::string stranger = "12D3KooWLnUSexAyzfWEwYtZL1m2fVJJh3YgXdnyvHELdAbGFhKq";
      return MinerPeer{stranger, {relay->Addr() + "/p2p-circuit/p2p/" + stranger}};
    }
    return std::nullopt;
  };
  std::vector<std::string> http_asked;
  ShardFetch http = [&](const std::string& endpoint, const std::string&,
                        const std::string&, const ClientGone&) -> core::Result<core::Bytes> {
    http_asked.push_back(endpoint);
    return core::Fail("connection refused");
  };
  auto times = std::make_shared<CircuitReadTimes>();
  ShardFetch fetch =
      RelayedShardFetch(lookup, gateway, http, std::make_shared<HolderReadQueue>(), times);

  auto got = fetch(natted, hash, "ab12", nullptr);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, shard);
  EXPECT_TRUE(http_asked.empty());
  for (const std::string& endpoint : {no_circuit, wrong_circuit, public_endpoint}) {
    http_asked.clear();
    auto refused = fetch(endpoint, hash, "ab12", nullptr);
    ASSERT_FALSE(refused.has_value()) << endpoint;
    EXPECT_EQ(http_asked, std::vector<std::string>{endpoint});
    const std::string& text = refused.error().Text();
    if (endpoint != wrong_circuit) {
      EXPECT_EQ(text, "connection refused");
      continue;
    }
    // The circuit failed before HTTP did: the error names both.
    EXPECT_TRUE(text.starts_with("over its relay circuit: ")) << text;
    EXPECT_TRUE(text.ends_with("; over HTTP: connection refused")) << text;
  }
  // The miner behind the NAT holds no such shard: its answer is named, not only HTTP's.
  const std::string other_hash = p2pnet::ShardCommitment(core::Bytes(100, 0x01));
  auto missing = fetch(natted, other_hash, "ab12", nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "over its relay circuit: shard peer " + id +
                                        ": status 1 (not found); over HTTP: connection refused");
  // Only the read that brought the shard is timed, with the shard's bytes, under its holder.
  const CircuitReadTimes::Summary timed = times->Summarize();
  EXPECT_EQ(timed.all.reads, 1u);
  EXPECT_EQ(timed.all.bytes, shard.size());
  EXPECT_GT(timed.all.worst.seconds, 0);
  EXPECT_EQ(timed.busiest, id);
  EXPECT_EQ(timed.of_busiest.reads, 1u);
  (*server)->Close();
  miner->Close();
  gateway->Close();
}

// The miner serves two reads to one peer at once and the gateway is that one peer for all its
// clients: a third read while two run is answered busy, and is asked again once a slot is free
// instead of going to HTTP (which fails for a miner behind a NAT).
TEST(RelayedShardFetchTest, AReadTheMinerAnswersBusyIsAskedAgainWhenASlotFrees) {
  NattedMiner m;
  core::Bytes shard(40000, 0x5a);
  const std::string hash = p2pnet::ShardCommitment(shard);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> served{0};
  auto server = p2pnet::ShardServer::New(
      m.miner, [&](libp2p::Deadline, const p2pnet::ShardRequest&) -> core::Result<core::Bytes> {
        released.wait();
        ++served;
        return shard;
      });
  ASSERT_TRUE(server.has_value());
  RefusedHttp http;
  ShardFetch fetch = RelayedShardFetch(RegistryMinerByEndpoint(m.net), m.gateway, http.Fetch());
  auto read = [&] { return fetch("http://127.0.0.1:1", hash, "ab12", nullptr); };
  auto first = std::async(std::launch::async, read);
  auto second = std::async(std::launch::async, read);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((*server)->admission().InFlight() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ((*server)->admission().InFlight(), 2);
  auto third = std::async(std::launch::async, read);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  release.set_value();
  for (auto* f : {&first, &second, &third}) {
    auto got = f->get();
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, shard);
  }
  EXPECT_EQ(served.load(), 3);
  EXPECT_EQ(http.asked.load(), 0);
  (*server)->Close();
}

// A natted miner whose shard reads each wait for the test's word: the n-th read to reach the
// miner (from 0) ends once `Let(n + 1)` has been said, and the reads' intents are kept in the
// order they reached it.
struct HeldReads {
  explicit HeldReads(NattedMiner& m) : shard(30000, 0x6e), hash(p2pnet::ShardCommitment(shard)) {
    server = p2pnet::ShardServer::New(
                 m.miner,
                 [this](libp2p::Deadline, const p2pnet::ShardRequest& r) -> core::Result<core::Bytes> {
                   core::MutexLock lock(mu);
                   const int mine = static_cast<int>(order.size());
                   order.push_back(r.intent);
                   changed.notify_all();
                   changed.wait(lock.native(), [&]() REQUIRES(mu) { return mine < allowed; });
                   return shard;
                 })
                 .value();
  }
  ~HeldReads() {
    Let(1000);
    server->Close();
  }
  void Let(int n) {
    core::MutexLock lock(mu);
    allowed = n;
    changed.notify_all();
  }
  // Whether `n` reads have reached the miner within ten seconds.
  bool Reached(size_t n) {
    core::MutexLock lock(mu);
    return changed.wait_for(lock.native(), std::chrono::seconds(10),
                            [&]() REQUIRES(mu) { return order.size() >= n; });
  }
  std::vector<std::string> Order() {
    core::MutexLock lock(mu);
    return order;
  }

  const core::Bytes shard;
  const std::string hash;
  std::unique_ptr<p2pnet::ShardServer> server;
  core::Mutex mu;
  std::condition_variable changed;
  std::vector<std::string> order GUARDED_BY(mu);
  int allowed GUARDED_BY(mu) = 0;
};

// A natted miner holding its reads, and the gateway's fetch of it with its turns in `turns`.
struct HeldGateway {
  explicit HeldGateway(HolderReadQueue::Limits limits = {})
      : held(m),
        turns(std::make_shared<HolderReadQueue>(limits)),
        fetch(RelayedShardFetch(RegistryMinerByEndpoint(m.net), m.gateway, http.Fetch(), turns)),
        peer(m.miner->ID().ToString()) {}
  NattedMiner m;
  HeldReads held;
  RefusedHttp http;
  std::shared_ptr<HolderReadQueue> turns;
  ShardFetch fetch;
  const std::string peer;
};

// Reads of one busy miner are served in the order they came to the gateway, each once a read
// before it has ended, and the miner is never asked for a third stream (which it would answer
// busy): a read that comes later cannot take the slot an earlier one waits for.
TEST(RelayedShardFetchTest, ReadsOfABusyHolderTakeTurnsInTheOrderTheyCame) {
  HeldGateway g;
  std::vector<std::future<core::Result<core::Bytes>>> reads;
  auto start = [&](const std::string& intent) {
    reads.push_back(std::async(std::launch::async,
                               [&, intent] { return g.fetch("http://127.0.0.1:1", g.held.hash, intent, nullptr); }));
  };
  start("r0");
  start("r1");
  ASSERT_TRUE(g.held.Reached(2));
  const std::vector<std::string> later = {"r2", "r3", "r4", "r5"};
  for (size_t i = 0; i < later.size(); ++i) {
    start(later[i]);
    ASSERT_TRUE(testing::WaitUntil([&] { return g.turns->Waiting(g.peer) == i + 1; })) << later[i];
  }
  for (size_t i = 0; i < later.size(); ++i) {
    g.held.Let(static_cast<int>(i + 1));
    ASSERT_TRUE(g.held.Reached(i + 3)) << later[i];
  }
  g.held.Let(1000);
  for (auto& read : reads) {
    auto got = read.get();
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, g.held.shard);
  }
  std::vector<std::string> order = g.held.Order();
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(order.begin() + 2, order.end()), later);
  // Once every read has ended the gateway keeps nothing of the miner's line.
  EXPECT_EQ(g.turns->Lines(), 0u);
}

// A read that finds the miner's line full is refused at once, its reason named, instead of
// asking the busy miner again for ten seconds.
TEST(RelayedShardFetchTest, AReadThatFindsTheHoldersLineFullIsRefusedAtOnce) {
  HeldGateway g(HolderReadQueue::Limits{.reads_at_once = 2, .waiting = 1});
  auto read = [&] { return g.fetch("http://127.0.0.1:1", g.held.hash, "ab12", nullptr); };
  auto first = std::async(std::launch::async, read);
  auto second = std::async(std::launch::async, read);
  ASSERT_TRUE(g.held.Reached(2));
  auto third = std::async(std::launch::async, read);
  ASSERT_TRUE(testing::WaitUntil([&] { return g.turns->Waiting(g.peer) == 1; }));
  const auto asked_at = std::chrono::steady_clock::now();
  auto refused = read();
  EXPECT_LT(std::chrono::steady_clock::now() - asked_at, std::chrono::seconds(2));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(),
            "over its relay circuit: shard peer " + g.peer +
                ": busy (the gateway reads 2 shards of it and 1 more wait); over HTTP: "
                "connection refused");
  EXPECT_EQ(g.http.asked.load(), 1);
  g.held.Let(1000);
  for (auto* f : {&first, &second, &third}) {
    auto got = f->get();
    ASSERT_TRUE(got.has_value()) << got.error().Text();
  }
  EXPECT_EQ(g.held.Order().size(), 3u);
}

// A read waiting for its turn whose client has gone leaves the line: the miner is never asked
// for it, nor HTTP, and the read after it moves up.
TEST(RelayedShardFetchTest, AWaitingReadWhoseClientHasGoneAsksNobody) {
  HeldGateway g;
  auto read = [&](const std::string& intent, const ClientGone& gone) {
    return g.fetch("http://127.0.0.1:1", g.held.hash, intent, gone);
  };
  auto first = std::async(std::launch::async, read, "r0", nullptr);
  auto second = std::async(std::launch::async, read, "r1", nullptr);
  ASSERT_TRUE(g.held.Reached(2));
  std::atomic<bool> gone{false};
  auto left = std::async(std::launch::async, read, "left", [&] { return gone.load(); });
  ASSERT_TRUE(testing::WaitUntil([&] { return g.turns->Waiting(g.peer) == 1; }));
  auto after = std::async(std::launch::async, read, "after", nullptr);
  ASSERT_TRUE(testing::WaitUntil([&] { return g.turns->Waiting(g.peer) == 2; }));
  gone = true;
  auto refused = left.get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "shard peer " + g.peer + ": the client has gone");
  g.held.Let(1);
  ASSERT_TRUE(g.held.Reached(3));
  g.held.Let(1000);
  for (auto* f : {&first, &second, &after}) {
    auto got = f->get();
    ASSERT_TRUE(got.has_value()) << got.error().Text();
  }
  const std::vector<std::string> order = g.held.Order();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[2], "after");
  EXPECT_EQ(g.http.asked.load(), 0);
}

// A read whose client goes while the miner serves it ends at once: its stream to the miner is
// reset and its turn goes to the read waiting after it, long before the miner would have
// answered; neither HTTP nor the miner is asked again for it.
TEST(RelayedShardFetchTest, AReadWhoseClientGoesWhileTheMinerServesItEndsAndGivesUpItsTurn) {
  HeldGateway g;
  auto read = [&](const std::string& intent, const ClientGone& gone) {
    return g.fetch("http://127.0.0.1:1", g.held.hash, intent, gone);
  };
  std::atomic<bool> gone{false};
  auto left = std::async(std::launch::async, read, "left", [&] { return gone.load(); });
  auto other = std::async(std::launch::async, read, "r1", nullptr);
  ASSERT_TRUE(g.held.Reached(2));
  auto after = std::async(std::launch::async, read, "after", nullptr);
  ASSERT_TRUE(testing::WaitUntil([&] { return g.turns->Waiting(g.peer) == 1; }));
  gone = true;
  ASSERT_EQ(left.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  auto refused = left.get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "shard peer " + g.peer + ": the client has gone");
  // The read after it holds the turn while the miner still holds the one that left.
  EXPECT_TRUE(testing::WaitUntil([&] { return g.turns->Waiting(g.peer) == 0; }));
  EXPECT_EQ(g.turns->Reading(g.peer), 2);
  g.held.Let(1000);
  for (auto* f : {&other, &after}) {
    auto got = f->get();
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, g.held.shard);
  }
  EXPECT_EQ(g.held.Order().size(), 3u);
  EXPECT_EQ(g.http.asked.load(), 0);
}

TEST(RelayedShardFetchTest, TheGatewaysUploadAndBatchRelaysReachANattedMinerThroughItsCircuit) {
  NattedMiner m;
  std::string meta_seen;
  core::Bytes body_seen;
  auto uploads = p2pnet::ShardUploadServer::New(
      m.miner, [&](const p2pnet::UploadContext&, std::string_view meta, core::ByteView body,
                 int64_t offset, bool) -> core::Result<core::Bytes> {
        if (offset == 5) return core::Fail(p2pnet::OffsetMismatchText(5, 9000));
        meta_seen = std::string(meta);
        body_seen.assign(body.begin(), body.end());
        return core::Bytes(core::AsBytes(std::string_view(R"({"receipt":1})")).begin(),
                           core::AsBytes(std::string_view(R"({"receipt":1})")).end());
      });
  ASSERT_TRUE(uploads.has_value());
  auto batches = p2pnet::BatchServer::New(m.miner, [](libp2p::Deadline, std::string_view doc) {
    return p2pnet::BatchReply{200, R"({"signed":")" + std::to_string(doc.size()) + R"("})"};
  });
  ASSERT_TRUE(batches.has_value());
  auto relayed = m.Relayed();

  const core::Bytes shard(70000, 0x21);
  FakeRequest up{"POST", "/upload?miner=0xab",
                 R"({"intent_id":"ab12","shard_index":2,"data_base64":")" +
                     core::Base64Encode(shard) + R"("})",
                 {}};
  up.header.Set("X-Ostrel-Upload-Signature", "0xsig");
  up.header.Set("X-Ostrel-Upload-Nonce", "41");
  up.header.Set("X-Ostrel-Upload-Expiry", "1900000000");
  FakeReply reply = relayed(up);
  EXPECT_EQ(reply.status, 201) << reply.body;
  EXPECT_EQ(reply.body, "{\"receipt\":1}\n");
  EXPECT_EQ(body_seen, shard);
  auto meta = core::ReadJson(meta_seen);
  ASSERT_TRUE(meta.has_value()) << meta_seen;
  EXPECT_FALSE(meta->contains("data_base64"));
  EXPECT_EQ((*meta)["intent_id"], "ab12");
  EXPECT_EQ((*meta)["auth"]["signature"], "0xsig");
  EXPECT_EQ((*meta)["auth"]["nonce"], 41);
  EXPECT_EQ((*meta)["auth"]["expiry"], 1900000000);

  // A chunk sent again after its answer was lost: the miner holds more, and says how much.
  up.target = "/upload?miner=0xab&offset=5";
  FakeReply resent = relayed(up);
  EXPECT_EQ(resent.status, 409) << resent.body;
  auto held = core::ReadJson(resent.body);
  ASSERT_TRUE(held.has_value()) << resent.body;
  EXPECT_EQ((*held)["received"], 9000);
  EXPECT_EQ((*held)["error"], "miner rejected upload: " + p2pnet::OffsetMismatchText(5, 9000));

  const std::string doc = R"({"miner_id":7,"rows":[]})";
  FakeReply batch = relayed({"POST", "/sign-batch", doc, {}});
  EXPECT_EQ(batch.status, 200) << batch.body;
  EXPECT_EQ(batch.body, R"({"signed":")" + std::to_string(doc.size()) + "\"}\n");
  (*batches)->Close();
  (*uploads)->Close();
}

// A batch whose circuit the relay cuts before the miner answers (each circuit lives a second
// here) is asked once more on a circuit dialled again; the miner is asked twice.
TEST(RelayedShardFetchTest, ABatchWhoseCircuitEndsBeforeItsAnswerIsAskedOnceMore) {
  libp2p::relay::RelayLimits limits;
  limits.circuit_duration = std::chrono::seconds(1);
  NattedMiner m(limits);
  std::atomic<int> asked{0};
  auto batches = p2pnet::BatchServer::New(m.miner, [&](libp2p::Deadline, std::string_view) {
    if (asked++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return p2pnet::BatchReply{200, R"({"signature":"0xab"})"};
  });
  ASSERT_TRUE(batches.has_value());
  FakeReply batch = m.Relayed()({"POST", "/sign-batch", R"({"miner_id":7,"rows":[]})", {}});
  EXPECT_EQ(batch.status, 200) << batch.body;
  EXPECT_EQ(batch.body, "{\"signature\":\"0xab\"}\n");
  EXPECT_EQ(asked.load(), 2);
  (*batches)->Close();
}

}  // namespace
}  // namespace zelk::fakenet
