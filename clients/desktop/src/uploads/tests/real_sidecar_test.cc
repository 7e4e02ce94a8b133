// The real `zelk-miner upload-sidecar`, started by the manager, pushes a direct upload to a
// real miner daemon (the zelk-miner program as a child) over the shard network, as the fake
// gateway's upload plan assigns it, with upload authorisation enforced against the fake chain
// node: the answer is the daemon's receipt, which the sidecar has checked against the plan and
// the miner's signature.
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <sstream>

#include "clients/desktop/src/mining/miner_child.h"
#include "clients/desktop/src/uploads/direct_upload.h"
#include "clients/desktop/src/uploads/tests/sidecar_fixture.h"
#include "platform/core/base64.h"
#include "platform/eth/address.h"
#include "platform/eth/private_key.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/fake_servers.h"
#include "testing/fakenet/tests/upload_segment.h"

namespace zelk::desktop::uploads::testing {
namespace {

using fakenet::testing::AssignedMiner;
using fakenet::testing::UploadSegment;

// The text between `from` and the next `to` after it, or "".
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a == std::string::npos) return "";
  const size_t b = text.find(to, a + from.size());
  return b == std::string::npos ? "" : text.substr(a + from.size(), b - a - from.size());
}

// The miner daemon as a child, its standard error collected as it writes.
class MinerDaemon {
 public:
  MinerDaemon(const std::string& key_hex, const std::string& gateway, const std::string& chain_rpc,
              const fs::path& dir) {
    fs::create_directories(dir / "home");
    mining::MinerLaunch launch;
    launch.program = ZELK_MINER_PATH;
    launch.args = {"-gateway", gateway, "-chain-rpc", chain_rpc, "-data", (dir / "data").string(),
                   "-addr", "127.0.0.1:0", "-endpoint", "https://miner.example",
                   "-upload-auth", "enforce", "-upload-evm-chain-id",
                   std::to_string(fakenet::testing::kUploadChain), "-register=false",
                   "-min-free-disk", "0", "-disk-reserve", "0", "-capacity", "400000000000",
                   "-p2p-listen", "/ip4/127.0.0.1/tcp/0", "-key-stdin"};
    launch.working_dir = dir.string();
    launch.key = key_hex;
    // Its volume locks under the test's folder, apart from any other miner of the machine.
    launch.env = {{"HOME", (dir / "home").string()},
                  {"ProgramData", (dir / "programdata").string()},
                  {"PATH", "/usr/bin:/bin"}};
    auto child = mining::SpawnMinerProcess(launch);
    EXPECT_TRUE(child.has_value()) << child.error().Text();
    if (!child) return;
    child_.emplace(std::move(*child));
    mining::OwnedFd pipes[] = {child_->TakeStdout(), child_->TakeStderr()};
    for (mining::OwnedFd& pipe : pipes) {
      readers_.emplace_back([this, fd = std::move(pipe)] {
        char buf[4096];
        for (;;) {
          const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
          if (n <= 0) return;
          std::lock_guard lock(mu_);
          log_.append(buf, static_cast<size_t>(n));
        }
      });
    }
  }
  ~MinerDaemon() {
    if (child_) {
      child_->SignalTree(SIGKILL);
      for (int i = 0; i < 500 && !child_->TryWait(); ++i) std::this_thread::sleep_for(10ms);
    }
    for (std::thread& t : readers_) t.join();
  }
  std::string Log() {
    std::lock_guard lock(mu_);
    return log_;
  }

 private:
  std::optional<mining::ChildProcess> child_;
  std::vector<std::thread> readers_;
  std::mutex mu_;
  std::string log_;
};

TEST_F(SidecarTest, TheRealSidecarPushesADirectUploadToARealMiner) {
  const std::string key_hex = std::string(63, '0') + "7";
  const auto key = *eth::PrivateKey::FromHex(key_hex);
  const auto owner = eth::PrivateKey::FromBytes(fakenet::testing::TestSecret(2)).value();
  const UploadSegment seg = UploadSegment::Make("intent_" + std::string(64, 'a'), 4, "");

  fakenet::FakeNet net;
  net.SetParams({{"min_stake_wei", "1"}});
  // The intent as the chain keeps it, all six shards assigned to the miner: the daemon takes
  // only shards of its assignments, each signed by the intent's owner.
  net.Edit([&](fakenet::FakeState& s) {
    s.chain.intents[seg.intent] =
        fakenet::testing::ChainIntent(seg, owner, fakenet::testing::AccountOf(key));
  });
  fakenet::FakeServers servers(net);
  ASSERT_TRUE(servers.Start().has_value());
  const std::string gateway = servers.Url(fakenet::Service::kGateway);

  MinerDaemon daemon(key_hex, gateway, servers.Url(fakenet::Service::kChainRpc), root_ / "miner");
  ASSERT_TRUE(Eventually(
      [&] {
        return daemon.Log().find("upload/shard service starting") != std::string::npos &&
               !Between(daemon.Log(), "p2p: serving shards as peer ", "]").empty();
      },
      60s))
      << daemon.Log();
  const std::string log = daemon.Log();
  const std::string peer = Between(log, "p2p: serving shards as peer ", ",");
  std::vector<std::string> own;
  std::istringstream announced(
      Between(log, "p2p: serving shards as peer " + peer + ", announcing [", "]"));
  for (std::string addr; announced >> addr;) {
    if (addr.find("/p2p-circuit") == std::string::npos) own.push_back(addr);
  }
  ASSERT_FALSE(own.empty()) << log;
  const AssignedMiner miner{peer, eth::AddressOf(key), {}};
  net.SetUploadPlan(seg.intent,
                    fakenet::testing::UploadPlan(seg, owner, miner, {.public_addrs = own}));

  SidecarOptions o = Options();
  o.shipped = {ZELK_MINER_PATH};
  UploadSidecarManager manager(o);
  for (size_t i : {size_t{0}, size_t{5}}) {
    SCOPED_TRACE(i);
    const auto env = fakenet::testing::SignShard(seg, i, owner, miner, 100 + i);
    const nlohmann::json payload = {{"intent_id", seg.intent},
                                    {"segment_id", 0},
                                    {"shard_index", i},
                                    {"shard_hash", seg.Commitment(i)},
                                    {"shard_size", seg.shards[i].size()},
                                    {"data_base64", core::Base64Encode(seg.shards[i])},
                                    {"auth",
                                     {{"signature", env.signature},
                                      {"nonce", std::to_string(env.nonce)},
                                      {"expiry", env.expiry}}},
                                    {"gateway", gateway + "/"},
                                    {"request_id", "shard-" + std::to_string(i)}};
    json answer = UploadViaSidecar(manager, payload);
    ASSERT_EQ(answer["ok"], true) << answer.dump() << "\n"
                                  << ReadText(App() / "upload-sidecar.log") << "\n"
                                  << daemon.Log();
    EXPECT_EQ(answer["path"], "p2p-direct");
    EXPECT_EQ(answer["receipt"]["intent_id"], seg.intent);
    EXPECT_EQ(answer["receipt"]["shard_index"], i);
    EXPECT_EQ(answer["receipt"]["shard_hash"], seg.Commitment(i));
  }
  // One sidecar served both, and its log has its listening line but not its token.
  const std::string sidecar_log = ReadText(App() / "upload-sidecar.log");
  EXPECT_NE(sidecar_log.find("upload-sidecar listening on 127.0.0.1:"), std::string::npos)
      << sidecar_log;
  const pid_t pid = manager.ChildPid().value();
  const std::string environ_text = ReadText("/proc/" + std::to_string(pid) + "/environ");
  const std::string token = Between(environ_text + std::string(1, '\0'),
                                    "OSTREL_UPLOAD_SIDECAR_TOKEN=", std::string(1, '\0'));
  ASSERT_EQ(token.size(), 48u);
  EXPECT_EQ(sidecar_log.find(token), std::string::npos);
  EXPECT_EQ(ReadText("/proc/" + std::to_string(pid) + "/cmdline").find(token), std::string::npos);
  manager.Stop();
  EXPECT_TRUE(Ends(pid));
  servers.Stop();
}

}  // namespace
}  // namespace zelk::desktop::uploads::testing
