// The local miner probe against the real zelk-miner, started as the desktop client starts it
// (a child process with its key on standard input) against the fake network on loopback. What
// the probe reports is compared with what the miner's own /status and /metrics say.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "clients/desktop/src/network/miner_probe.h"
#include "clients/desktop/src/network/probe_client.h"
#include "platform/eth/address.h"
#include "platform/eth/private_key.h"
#include "platform/http/curl_client.h"
#include "platform/http/tests/ports.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/fake_servers.h"

namespace zelk::desktop::network {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kKeyHex = std::string(62, '0') + "7b";

class LocalMinerProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("desktop-miner-probe-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    auto key = eth::PrivateKey::FromHex(kKeyHex);
    ASSERT_TRUE(key.has_value());
    net_.SetChainId("zelk-testnet-v2");
    net_.SetMiner(eth::LowerHex(eth::AddressOf(*key)),
                  {{"status", "active"}, {"stake_wei", "500000000000000000000"}});
    ASSERT_TRUE(servers_.Start().has_value());
    // The miner is told its port before it starts (its -addr and the -endpoint it registers).
    port_ = http::testing::PortForAChild();
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    StartMiner();
  }

  void TearDown() override {
    if (miner_ > 0) {
      ::kill(miner_, SIGKILL);
      ::waitpid(miner_, nullptr, 0);
    }
    servers_.Stop();
    if (!HasFailure()) fs::remove_all(dir_);
  }

  void StartMiner() {
    const std::vector<std::string> args = {ZELK_MINER_BINARY,
                                           "-gateway",
                                           servers_.Url(fakenet::Service::kGateway),
                                           "-key-stdin",
                                           "-data",
                                           (dir_ / "data").string(),
                                           "-addr",
                                           "127.0.0.1:" + std::to_string(port_),
                                           "-endpoint",
                                           base_,
                                           "-upload-auth",
                                           "off",
                                           "-min-free-disk",
                                           "0",
                                           "-capacity",
                                           "1000000000"};
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    const std::string log = (dir_ / "miner.log").string();
    const std::string home = (dir_ / "home").string();
    // The miner's volume locks live under HOME and ProgramData: folders of this test's own,
    // so that miners of tests running side by side do not take each other's volume.
    const std::string program_data = (dir_ / "pd").string();
    miner_ = ::fork();
    if (miner_ == 0) {
      ::dup2(in[0], 0);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("ProgramData", program_data.c_str(), 1);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    const std::string line = kKeyHex + "\n";
    ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(in[1]);
    ASSERT_TRUE(Get("/status").has_value()) << "the miner did not start";
  }

  // The miner's own answer to a GET, waiting up to 60 s for it to come up.
  std::optional<std::string> Get(const std::string& path) {
    http::CurlClient client(http::ClientOptions{std::chrono::seconds(5)});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      http::Request r;
      r.url = base_ + path;
      if (auto resp = client.Do(r, http::CancelToken()); resp && resp->status == 200) {
        return resp->body;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  fakenet::FakeNet net_;
  fakenet::FakeServers servers_{net_};
  fs::path dir_;
  uint16_t port_ = 0;
  std::string base_;
  pid_t miner_ = -1;
};

// The value of the first sample line `name` in a Prometheus text.
std::optional<uint64_t> Sample(const std::string& text, const std::string& name) {
  const size_t at = text.find("\n" + name + " ");
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(text.substr(at + name.size() + 2));
}

TEST_F(LocalMinerProbeTest, ReportsWhatTheMinerSays) {
  auto client = BuildProbeClient(true, kDirectProbeSeconds);
  ASSERT_TRUE(client.has_value());
  for (const std::string& addr :
       {":" + std::to_string(port_), "0.0.0.0:" + std::to_string(port_)}) {
    SCOPED_TRACE(addr);
    MinerProbe probe = ProbeLocalMiner(client->get(), addr);
    auto status_text = Get("/status");
    auto metrics_text = Get("/metrics");
    ASSERT_TRUE(status_text && metrics_text);
    const json status = json::parse(*status_text);

    EXPECT_EQ(probe.state, "ok") << probe.error.value_or("");
    EXPECT_EQ(probe.target, base_ + "/status");
    EXPECT_FALSE(probe.error.has_value());
    ASSERT_TRUE(probe.latency_ms.has_value());
    ASSERT_TRUE(probe.status.has_value());
    EXPECT_EQ(probe.status->peer_id, status.at("peer_id").get<std::string>());
    EXPECT_EQ(probe.status->reachability, status.at("reachability").get<std::string>());
    EXPECT_EQ(probe.status->serving, status.at("serving").get<bool>());
    if (status.contains("disk_free_bytes")) {
      ASSERT_TRUE(probe.status->disk_free_bytes.has_value());
    }
    std::vector<std::string> addrs;
    for (const json& a : status.value("peer_addrs", json::array())) {
      if (a.is_string()) addrs.push_back(a.get<std::string>());
    }
    EXPECT_EQ(probe.status->peer_addrs, addrs);

    ASSERT_TRUE(probe.metrics.has_value());
    EXPECT_EQ(probe.metrics->uploads_ok,
              Sample(*metrics_text, "zelk_miner_uploads_total{result=\"ok\"}"));
    EXPECT_EQ(probe.metrics->uploads_error,
              Sample(*metrics_text, "zelk_miner_uploads_total{result=\"error\"}"));
    EXPECT_EQ(probe.metrics->shards_served,
              Sample(*metrics_text, "zelk_miner_shards_served_total"));
    EXPECT_EQ(probe.metrics->proof_failures,
              Sample(*metrics_text, "zelk_miner_proof_failures_total"));
  }
}

// Once the miner is gone, the probe fails with a connection class and no status.
TEST_F(LocalMinerProbeTest, AStoppedMinerIsAFailedConnection) {
  ::kill(miner_, SIGKILL);
  ::waitpid(miner_, nullptr, 0);
  miner_ = -1;
  auto client = BuildProbeClient(true, kDirectProbeSeconds);
  ASSERT_TRUE(client.has_value());
  MinerProbe probe = ProbeLocalMiner(client->get(), ":" + std::to_string(port_));
  EXPECT_EQ(probe.state, "failed");
  EXPECT_EQ(probe.error, "connection");
  EXPECT_FALSE(probe.status.has_value());
  EXPECT_FALSE(probe.metrics.has_value());
}

}  // namespace
}  // namespace zelk::desktop::network
