// The miner against the fake network, in process: an unregistered miner signs its registration,
// broadcasts it through the gateway, the fake checks the signature against the account's key
// and includes it, and the miner sees the inclusion before it goes on to serve.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "cmd/zelk-miner/daemon.h"
#include "cmd/zelk-miner/tests/captured_io.h"
#include "cmd/zelk-miner/tests/volume_lock_home.h"
#include "config/address_conversion.h"
#include "platform/eth/address.h"
#include "platform/eth/private_key.h"
#include "testing/fakenet/in_process_client.h"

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
  miner::Config cfg;
  cfg.gateway = std::string(kInProcessGatewayUrl);
  cfg.key = key_hex;
  cfg.data = dir.string();
  cfg.addr = "127.0.0.1:0";
  cfg.endpoint = "https://miner.example";
  cfg.upload_auth = "off";
  cfg.min_free_disk = 0;
  cfg.capacity = 400'000'000'000;
  cfg.reconnect_initial = std::chrono::milliseconds(1);
  cfg.reconnect_max = std::chrono::milliseconds(2);

  miner::testing::CapturedIo captured;
  std::mutex mu;
  miner::ProgramIo io = captured.Io();
  io.write_stderr = [&](std::string_view b) {
    std::lock_guard lock(mu);
    captured.err.append(b);
  };
  auto log = [&] {
    std::lock_guard lock(mu);
    return captured.err;
  };
  miner::DaemonServices svc = miner::BuiltInDaemonServices(io);
  auto http = std::make_shared<InProcessClient>(net);
  svc.gateway_http = http;
  svc.miner_http = http;
  svc.tx_http = http;
  svc.stop = std::make_shared<miner::Context>();
  svc.handle_signals = false;
  auto stop = svc.stop;

  auto done = std::async(std::launch::async, [&] { return miner::RunDaemonWith(cfg, io, svc); });
  for (int i = 0; i < 1000 && log().find("upload/shard service starting") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop->Cancel();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  done.get();
  std::filesystem::remove_all(dir);

  const std::string text = log();
  const size_t registered = text.find("miner registered (tx ");
  ASSERT_NE(registered, std::string::npos) << text;
  const size_t hash_at = registered + std::string_view("miner registered (tx ").size();
  const std::string hash = text.substr(hash_at, text.find(')', hash_at) - hash_at);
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
