// The miner against the node mode, in process: an unregistered miner reads its record from the
// gateway (the storage module's miner view), signs MsgRegisterMiner, and the storage keeper
// registers it in a block; the gateway then answers its record from the registry.
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/zelk-miner/daemon/daemon.h"
#include "cmd/zelk-miner/daemon/tests/volume_lock_home.h"
#include "config/address_conversion.h"
#include "platform/core/json_reader.h"
#include "platform/eth/address.h"
#include "platform/eth/private_key.h"
#include "proto/zelk/storage/query.zpb.h"
#include "testing/fakenet/in_process_client.h"
#include "testing/fakenet/node/node_backend.h"
#include "testing/fakenet/tests/daemon_run.h"

namespace zelk::fakenet {
namespace {

TEST(NodeMinerTest, TheMinerRegistersWithTheStorageKeeper) {
  const std::string key_hex = std::string(63, '0') + "7";
  const auto key = *eth::PrivateKey::FromHex(key_hex);
  const std::string hex = eth::LowerHex(eth::AddressOf(key));
  const std::string bech32 = *config::LegacyAddressToBech32(hex);

  // The stake and the fees, both in "wei".
  NodeGenesis genesis;
  genesis.accounts.push_back({*encoding::AccountAddressFromBech32(bech32),
                              *chain::Coins::Of("wei", *chain::Int::FromString(
                                                           "10000000000000000000000000"))});
  NodeOptions options;
  options.block_interval = std::chrono::milliseconds(20);
  auto started = ChainNode::Start(genesis, options);
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  std::shared_ptr<ChainNode> node(std::move(*started));
  FakeNet net;
  net.SetBackend(std::make_shared<NodeBackend>(node));
  FakeReply none = net.Handle(Service::kGateway, {"GET", "/miners/" + hex, "", {}});
  EXPECT_EQ(none.status, 404) << none.body;

  const auto dir = std::filesystem::temp_directory_path() /
                   ("node-miner-test-" + std::to_string(::getpid()));
  miner::testing::KeepVolumeLocksIn(dir);
  const miner::Config cfg = testing::InProcessMinerConfig(key_hex, dir.string());

  testing::DaemonRun daemon(cfg, testing::InProcessServices(net));
  daemon.WaitForLog("upload/shard service starting", std::chrono::seconds(30));
  ASSERT_NE(daemon.Stop(), -1) << "the daemon did not stop within 30 s";
  std::filesystem::remove_all(dir);

  const std::string text = daemon.Log();
  const std::string hash = testing::Between(text, "miner registered (tx ", ")");
  ASSERT_FALSE(hash.empty()) << text;
  auto included = node->FindTx(hash);
  ASSERT_TRUE(included.has_value()) << text;
  EXPECT_TRUE(included->result.Ok()) << included->result.log;

  // The registry holds the miner, and the gateway's record says so.
  storage::QueryMinerViewRequest ask;
  ask.MinerAddress = bech32;
  auto view = node->Query("/zelk.storage.Query/MinerView", *ask.Marshal());
  ASSERT_EQ(view.answer.code, 0u) << (view.answer.error ? view.answer.error->Text() : "");
  storage::QueryMinerViewResponse resp;
  ASSERT_TRUE(proto::UnmarshalFresh(resp, view.answer.value).has_value());
  EXPECT_EQ(resp.Miner.Endpoint, "https://miner.example");
  EXPECT_EQ(resp.Miner.Status, "active");
  FakeReply record = net.Handle(Service::kGateway, {"GET", "/miners/" + hex, "", {}});
  ASSERT_EQ(record.status, 200) << record.body;
  auto doc = core::ReadJson(record.body);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["status"], "active");
  EXPECT_FALSE((*doc)["stake_wei"].get<std::string>().empty());

  // The chain status counts it among the active miners, at the node's committed height.
  const int64_t height_before = node->Height();
  FakeReply status = net.Handle(Service::kGateway, {"GET", "/status", "", {}});
  const int64_t height_after = node->Height();
  ASSERT_EQ(status.status, 200) << status.body;
  auto status_doc = core::ReadJson(status.body);
  ASSERT_TRUE(status_doc.has_value());
  EXPECT_EQ((*status_doc)["active_miners"], 1);
  ASSERT_TRUE((*status_doc)["height"].is_number_integer()) << status.body;
  const int64_t height = (*status_doc)["height"].get<int64_t>();
  EXPECT_GE(height, height_before);
  EXPECT_LE(height, height_after);
  EXPECT_GT(height, 0);
}

}  // namespace
}  // namespace zelk::fakenet
