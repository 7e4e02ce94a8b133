#include "clients/desktop/src/network/throughput_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "clients/desktop/src/network/probe_client.h"
#include "clients/desktop/src/testing/tls_release_host.h"

namespace zelk::desktop::network {
namespace {

using desktop::testing::TlsReleaseHost;

// A release host whose manifest and downloads each test scripts by path.
class ThroughputTest : public ::testing::Test {
 protected:
  void Serve(std::map<std::string, std::string> replies) {
    // The host goes on writing a body the probe stopped reading and closed: that write must
    // fail with EPIPE, not end the test's process.
    std::signal(SIGPIPE, SIG_IGN);
    replies_ = std::move(replies);
    // A folder of this process's own: tests running side by side each make a certificate.
    dir_ = std::filesystem::path(::testing::TempDir()) / ("throughput-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    host_ = std::make_unique<TlsReleaseHost>(dir_.string(), [this](const std::string& head) {
      const size_t sp = head.find(' ');
      const std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
      if (path.starts_with("/dl/") &&
          head.find("\r\nRange: bytes=0-1048575\r\n") == std::string::npos) {
        return TlsReleaseHost::Reply(400, "no range");
      }
      auto it = replies_.find(path);
      return it == replies_.end() ? TlsReleaseHost::Reply(404, "") : it->second;
    });
    auto client = BuildProbeClient(true, kProxiedProbeSeconds, host_->CaFile());
    ASSERT_TRUE(client.has_value());
    client_ = std::move(*client);
  }
  std::string Url(const std::string& path) { return host_->Url("127.0.0.1", path); }

  void TearDown() override {
    client_.reset();
    host_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path dir_;
  std::map<std::string, std::string> replies_;
  std::unique_ptr<TlsReleaseHost> host_;
  std::unique_ptr<http::Client> client_;
};

std::string Manifest(const std::string& json) { return TlsReleaseHost::Reply(200, json); }

TEST_F(ThroughputTest, DownloadsFromTheFirstUsableKey) {
  Serve({});
  replies_["/m.json"] = Manifest("{\"win\":\"" + Url("/dl/win") +
                                 "\",\"mac_x64\":7,\"mac_arm64\":\" " + Url("/dl/arm") + " \"}");
  replies_["/dl/arm"] = TlsReleaseHost::Reply(206, std::string(kThroughputBytes, 'a'));
  ThroughputProbe p = RunThroughputTest(client_.get(), Url("/m.json"));
  EXPECT_EQ(p.state, "ok") << p.error.value_or("");
  EXPECT_EQ(p.status_code, 206);
  EXPECT_EQ(p.target, Url("/dl/arm"));
  EXPECT_EQ(p.bytes, kThroughputBytes);
  ASSERT_GE(p.duration_ms, 1u);
  ASSERT_TRUE(p.bytes_per_second.has_value());
  EXPECT_DOUBLE_EQ(*p.bytes_per_second, static_cast<double>(p.bytes) * 1000.0 / p.duration_ms);
  EXPECT_EQ(host_->Requests("/dl/win"), 0);
}

TEST_F(ThroughputTest, StopsCountingAtOneMebibyte) {
  Serve({});
  replies_["/m.json"] = Manifest("{\"mac_arm64\":\"" + Url("/dl/big") + "\"}");
  replies_["/dl/big"] = TlsReleaseHost::Reply(200, std::string(5 * kThroughputBytes, 'b'));
  ThroughputProbe p = RunThroughputTest(client_.get(), Url("/m.json"));
  EXPECT_EQ(p.state, "ok") << p.error.value_or("");
  EXPECT_EQ(p.bytes, kThroughputBytes);
}

TEST_F(ThroughputTest, Refusals) {
  Serve({});
  const std::string other_host = host_->Url("localhost", "/dl/arm");
  replies_["/m.json"] = Manifest("{\"mac_arm64\":\"" + Url("/dl/none") + "\"}");
  replies_["/other.json"] =
      Manifest("{\"mac_arm64\":\"" + other_host + "\",\"win\":\"" + Url("/dl/arm") + "\"}");
  replies_["/http.json"] = Manifest("{\"mac_arm64\":\"http://127.0.0.1:1/dl/arm\"}");
  replies_["/nokey.json"] = Manifest("{\"linux\":\"" + Url("/dl/arm") + "\",\"win\":\"  \"}");
  replies_["/array.json"] = Manifest("[1,2]");
  replies_["/bad.json"] = Manifest("{not json");
  replies_["/big.json"] = Manifest(std::string(kProbeBodyLimit + 1, ' '));
  replies_["/nocontent.json"] = Manifest("{\"mac_arm64\":\"" + Url("/dl/204") + "\"}");
  replies_["/empty.json"] = Manifest("{\"mac_arm64\":\"" + Url("/dl/empty") + "\"}");
  replies_["/dl/204"] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
  replies_["/dl/empty"] = TlsReleaseHost::Reply(200, "");
  struct Case {
    std::string url;
    const char* state;
    const char* error;
    std::optional<uint16_t> status;
    std::string target;
  };
  const Case cases[] = {
      {Url("/m.json"), "failed", "http", 404, Url("/dl/none")},
      {Url("/other.json"), "failed", "unsupported", 200, Url("/other.json")},
      {Url("/http.json"), "failed", "unsupported", 200, Url("/http.json")},
      {Url("/nokey.json"), "failed", "unsupported", 200, Url("/nokey.json")},
      {Url("/array.json"), "failed", "unsupported", 200, Url("/array.json")},
      {Url("/bad.json"), "failed", "parse", 200, Url("/bad.json")},
      {Url("/big.json"), "failed", "parse", 200, Url("/big.json")},
      {Url("/missing.json"), "failed", "http", 404, Url("/missing.json")},
      {Url("/nocontent.json"), "failed", "unsupported", 204, Url("/dl/204")},
      {Url("/empty.json"), "failed", "unsupported", 200, Url("/dl/empty")},
      {"http://127.0.0.1:1/m.json", "failed", "unsupported", std::nullopt,
       "http://127.0.0.1:1/m.json"},
      {"ftp://127.0.0.1/m.json", "failed", "unsupported", std::nullopt, "ftp://127.0.0.1/m.json"},
      {"https://", "failed", "invalid_url", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ThroughputProbe p = RunThroughputTest(client_.get(), c.url);
    EXPECT_EQ(p.state, c.state);
    EXPECT_EQ(p.error, c.error);
    EXPECT_EQ(p.status_code, c.status);
    EXPECT_EQ(p.target, c.target);
    EXPECT_EQ(p.bytes, 0u);
    EXPECT_FALSE(p.bytes_per_second.has_value());
  }
  EXPECT_EQ(host_->Requests("/dl/arm"), 0);
}

// A download that stalls past the client's time-out in the middle of its body fails with
// "timeout", and still reports what it counted until then and its rate.
TEST_F(ThroughputTest, ATransferThatStallsPastTheTimeOutReportsWhatItCounted) {
  Serve({});
  auto quick = BuildProbeClient(true, 1, host_->CaFile());
  ASSERT_TRUE(quick.has_value());
  constexpr size_t kBefore = 300'000;
  replies_["/m.json"] = Manifest("{\"mac_arm64\":\"" + Url("/dl/slow") + "\"}");
  std::string reply = TlsReleaseHost::Reply(206, std::string(kThroughputBytes, 's'));
  reply.insert(reply.size() - (kThroughputBytes - kBefore), TlsReleaseHost::kPause);
  replies_["/dl/slow"] = reply;
  ThroughputProbe p = RunThroughputTest(quick->get(), Url("/m.json"));
  EXPECT_EQ(p.state, "failed");
  EXPECT_EQ(p.error, "timeout");
  EXPECT_EQ(p.status_code, 206);
  EXPECT_EQ(p.target, Url("/dl/slow"));
  EXPECT_EQ(p.bytes, kBefore);
  ASSERT_TRUE(p.bytes_per_second.has_value());
  EXPECT_DOUBLE_EQ(*p.bytes_per_second, static_cast<double>(p.bytes) * 1000.0 / p.duration_ms);
  // The time-out counts from the start of the ranged request: about a second, not the pause.
  EXPECT_LT(p.duration_ms, 2'500u);
}

TEST(ThroughputSkipTest, SkippedAndWithoutClient) {
  http::Client* none = nullptr;
  ThroughputProbe no_client = RunThroughputTest(none, "https://u:p@releases.example/m.json?x");
  EXPECT_EQ(no_client.state, "failed");
  EXPECT_EQ(no_client.error, "tls");
  EXPECT_EQ(no_client.target, "https://releases.example/m.json");
  auto client = BuildProbeClient(false, kProxiedProbeSeconds);
  ASSERT_TRUE(client.has_value());
  ThroughputProbe skipped = RunThroughputTest(client->get(), "   ");
  EXPECT_EQ(skipped.state, "skipped");
  EXPECT_EQ(skipped.target, "");
  EXPECT_EQ(skipped.bytes, 0u);
  EXPECT_EQ(skipped.duration_ms, 0u);
  EXPECT_FALSE(skipped.bytes_per_second.has_value());
  EXPECT_FALSE(skipped.latency_ms.has_value());
}

}  // namespace
}  // namespace zelk::desktop::network
