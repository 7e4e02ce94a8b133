// The miner against the fake network, in process: an unregistered miner signs its registration,
// broadcasts it through the gateway, the fake checks the signature against the account's key
// and includes it, and the miner sees the inclusion before it goes on to serve.
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/zelk-miner/daemon/daemon.h"
#include "cmd/zelk-miner/daemon/tests/volume_lock_home.h"
#include "config/address_conversion.h"
#include "platform/eth/address.h"
#include "platform/eth/private_key.h"
#include "testing/fakenet/in_process_client.h"
#include "testing/fakenet/tests/daemon_run.h"

namespace zelk::fakenet {
namespace {

TEST(MinerRegistrationTest, TheMinerSignsBroadcastsAndSeesItsRegistrationIncluded) {
  const std::string key_hex = std::string(63, '0') + "2";
  const auto key = *eth::PrivateKey::FromHex(key_hex);
  const std::string bech32 = *config::LegacyAddressToBech32(eth::LowerHex(eth::AddressOf(key)));

  FakeNet net;
  net.SetParams({{"min_stake_wei", "1"}});
  net.Edit([&](FakeState& s) {
    s.gateway.accounts[bech32] = {{"account_number", "3"}, {"nonce", "0"}};
  });

  const auto dir = std::filesystem::temp_directory_path() /
                   ("miner-registration-test-" + std::to_string(::getpid()));
  miner::testing::KeepVolumeLocksIn(dir);
  const miner::Config cfg = testing::InProcessMinerConfig(key_hex, dir.string());

  testing::DaemonRun daemon(cfg, testing::InProcessServices(net));
  daemon.WaitForLog("upload/shard service starting", std::chrono::seconds(10));
  ASSERT_NE(daemon.Stop(), -1) << "the daemon did not stop within 30 s";
  std::filesystem::remove_all(dir);

  const std::string text = daemon.Log();
  const std::string hash = testing::Between(text, "miner registered (tx ", ")");
  ASSERT_FALSE(hash.empty()) << text;
  // The registration's inclusion was seen. (The provider announcement that may follow can be
  // cut short by the stop, and then says its inclusion was not confirmed.)
  EXPECT_EQ(text.find("tx " + hash + " submitted, inclusion not confirmed"), std::string::npos)
      << text;
  const auto sent = net.Broadcasts();
  // The registration, and the provider announcement when the serving miner got to it before
  // the stop.
  ASSERT_TRUE(sent.size() == 1u || sent.size() == 2u) << sent.size();
  EXPECT_EQ(net.Edit([&](FakeState& s) { return s.gateway.accounts[bech32]["nonce"]; }),
            std::to_string(sent.size()))
      << "the fake took the signature and included the registration";
}

}  // namespace
}  // namespace zelk::fakenet
