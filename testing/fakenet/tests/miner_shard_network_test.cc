// The miner's shard network against the fake network, in process: started with -p2p-listen and
// the relay the gateway publishes, the miner reserves on that relay, reports its circuit
// address, takes a shard uploaded by a peer dialling through the relay, and serves the shard
// back over the fetch protocol.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cmd/zelk-miner/daemon/daemon.h"
#include "cmd/zelk-miner/daemon/tests/volume_lock_home.h"
#include "p2pnet/new_host.h"
#include "p2pnet/shard_messages.h"
#include "p2pnet/shard_server.h"
#include "p2pnet/shard_upload.h"
#include "p2pnet/shard_verify.h"
#include "platform/eth/address.h"
#include "platform/eth/private_key.h"
#include "platform/libp2p/relay/tests/test_relay.h"
#include "platform/libp2p/stream_io.h"
#include "testing/fakenet/in_process_client.h"
#include "testing/fakenet/tests/daemon_run.h"

namespace zelk::fakenet {
namespace {

using testing::Between;

// The relay starts first, since its address has to be in the gateway's state before the daemon
// asks for it. Once the daemon logs that it is serving, its peer ID is read from the log and
// joined to the relay's address. A separate client host then uploads the shard over that circuit
// address and fetches it back on a new stream.
TEST(MinerShardNetworkTest, ServesAndTakesShardsThroughTheGatewaysRelay) {
  auto relay = libp2p::relay::testing::TestRelay::Start();
  const std::string key_hex = std::string(63, '0') + "4";
  const auto key = *eth::PrivateKey::FromHex(key_hex);
  const std::string intent = "intent_" + std::string(64, 'a');
  core::Bytes shard(300000);
  // The bytes run 5, 18, 31 and so on, so neighbouring bytes differ and a shifted or cut copy does
  // not compare equal.
  for (size_t i = 0; i < shard.size(); ++i) shard[i] = static_cast<uint8_t>(i * 13 + 5);
  const std::string hash = p2pnet::ShardCommitment(shard);

  FakeNet net;
  net.SetParams({{"min_stake_wei", "1"}});
  net.Edit([&](FakeState& s) { s.gateway.relay_addrs = {relay->Addr()}; });
  // The plan gives segment 0, shard 0 to the address of the miner's own key. The upload document
  // below repeats the same intent, slot, hash and size.
  net.SetIntentPlan(intent, {{"intent_id", intent},
                             {"storage_status", "active"},
                             {"access_reason", ""},
                             {"assignments",
                              {{{"miner_address", eth::LowerHex(eth::AddressOf(key))},
                                {"segment_id", 0},
                                {"shard_index", 0},
                                {"shard_hash", hash},
                                {"shard_size", shard.size()}}}}});

  const auto dir = std::filesystem::temp_directory_path() /
                   ("miner-shard-network-test-" + std::to_string(::getpid()));
  miner::testing::KeepVolumeLocksIn(dir);
  miner::Config cfg;
  cfg.gateway = std::string(kInProcessGatewayUrl);
  cfg.key = key_hex;
  cfg.data = dir.string();
  // Port 0 lets the system pick a free port, here and for the p2p listener, so parallel runs do
  // not collide.
  cfg.addr = "127.0.0.1:0";
  cfg.endpoint = "https://miner.example";
  cfg.upload_auth = "off";
  cfg.register_miner = false;
  cfg.min_free_disk = 0;
  cfg.disk_reserve = 0;  // the upload must not depend on this machine's free space
  cfg.capacity = 400'000'000'000;
  cfg.p2p_listen = "/ip4/127.0.0.1/tcp/0";

  testing::DaemonRun daemon(cfg, testing::InProcessServices(net));
  auto log = [&] { return daemon.Log(); };
  daemon.WaitForLog("upload/shard service starting", std::chrono::seconds(10));
  // Taken only after the wait, because the peer ID and the announced addresses are read out of
  // this text.
  const std::string text = log();
  const std::string peer = Between(text, "p2p: serving shards as peer ", ",");
  const std::string circuit = relay->Addr() + "/p2p-circuit/p2p/" + peer;
  EXPECT_NE(text.find("p2p: using 1 relay(s) published by the gateway: [" + relay->Addr() + "]"),
            std::string::npos)
      << text;
  EXPECT_NE(Between(text, "p2p: serving shards as peer " + peer + ", announcing [", "]")
                .find(circuit),
            std::string::npos)
      << text;

  auto client = p2pnet::NewHost({.key_path = "", .listen_addrs = {"/ip4/127.0.0.1/tcp/0"},
                                 .enable_relay = true});
  ASSERT_TRUE(client.has_value()) << client.error().Text();
  auto& host = client->host;
  const std::string doc = nlohmann::json{{"intent_id", intent},
                                         {"segment_id", 0},
                                         {"shard_index", 0},
                                         {"shard_hash", hash},
                                         {"shard_size", shard.size()}}
                              .dump();
  // The circuit address is the only one handed over, so the client is given no direct way to reach
  // the miner.
  auto receipt = p2pnet::UploadShardChunk(libp2p::After(std::chrono::seconds(30)), host.get(),
                                          peer, {circuit}, doc, shard, 0, true);
  ASSERT_TRUE(receipt.has_value()) << receipt.error().Text() << "\n" << log();
  auto r = nlohmann::json::parse(core::AsText(*receipt));
  EXPECT_EQ(r["shard_hash"], hash);
  EXPECT_EQ(r["intent_id"], intent);
  auto miner_id = libp2p::PeerId::Parse(peer).value();
  EXPECT_FALSE(host->IsConnected(miner_id)) << "the upload ran through the relay";

  // No address is passed this time: the stream depends on what the host still has from the upload.
  auto s = host->NewStream(miner_id, {std::string(p2pnet::kShardProtocol)},
                           libp2p::After(std::chrono::seconds(10)), true);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  const std::string req = p2pnet::EncodeShardRequest({hash, "", intent});
  ASSERT_TRUE(libp2p::WriteLengthPrefixed(**s, core::AsBytes(req)).has_value());
  // Closes only the sending side, which marks the end of the request while the answer can still be
  // read.
  ASSERT_TRUE((*s)->CloseWrite().has_value());
  core::Bytes got;
  uint8_t buf[65536];
  // The answer is one status byte and the 300000 shard bytes, more than four times the buffer, so
  // it takes at least five reads. A read of zero bytes is the end of the stream.
  for (;;) {
    auto n = (*s)->Read(buf);
    ASSERT_TRUE(n.has_value()) << n.error().Text();
    if (*n == 0) break;
    got.insert(got.end(), buf, buf + *n);
  }
  // Must stop the test on an empty answer, because the next line reads the first byte.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], p2pnet::kStatusOK);
  EXPECT_TRUE(core::Bytes(got.begin() + 1, got.end()) == shard);

  client->Close();
  EXPECT_EQ(daemon.Stop(), 0);
  // The data directory goes only after the daemon has stopped using it.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelk::fakenet
