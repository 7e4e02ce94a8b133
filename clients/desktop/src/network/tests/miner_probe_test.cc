#include "clients/desktop/src/network/miner_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "clients/desktop/src/network/probe_client.h"
#include "clients/desktop/src/testing/handler_server.h"

namespace zelk::desktop::network {
namespace {

// A miner stand-in whose two answers each test sets.
struct FakeMiner {
  // Guards the two codes and two bodies, which a test may replace while the server is running.
  std::mutex mu;
  int status_code = 200;
  std::string status_body = "{}";
  int metrics_code = 200;
  std::string metrics_body;
  // The hit counters are atomic because tests read them without taking the lock.
  std::atomic<int> status_hits{0};
  std::atomic<int> metrics_hits{0};

  // Replaces all four values under one lock, so a request never sees the code of one answer with
  // the body of another. The hit counters are not reset.
  void Set(int sc, std::string sb, int mc, std::string mb) {
    std::lock_guard lock(mu);
    status_code = sc;
    status_body = std::move(sb);
    metrics_code = mc;
    metrics_body = std::move(mb);
  }
  void Serve(http::ResponseWriter& w, http::ServerRequest& r) {
    std::lock_guard lock(mu);
    if (r.Path() == "/status") {
      ++status_hits;
      w.WriteHeader(status_code);
      (void)w.Write(status_body);
    } else if (r.Path() == "/metrics") {
      ++metrics_hits;
      w.WriteHeader(metrics_code);
      (void)w.Write(metrics_body);
    } else {
      w.WriteHeader(404);
    }
  }
};

class MinerProbeTest : public ::testing::Test {
 protected:
  MinerProbeTest()
      : server_([this](http::ResponseWriter& w, http::ServerRequest& r) { miner_.Serve(w, r); }) {
    // A failed build leaves client_ null, so each test asserts client_ before it probes.
    auto client = BuildProbeClient(true, kDirectProbeSeconds);
    if (client) client_ = std::move(*client);
  }
  std::string Port() { return std::to_string(server_.port()); }

  // The order matters: the server's handler uses miner_, so miner_ must be constructed before
  // server_ and destroyed after it.
  FakeMiner miner_;
  testing::HandlerServer server_;
  std::unique_ptr<http::Client> client_;
};

TEST_F(MinerProbeTest, ListenAddressesReachTheLoopbackMiner) {
  ASSERT_TRUE(server_.ok() && client_);
  miner_.Set(200, R"({"serving":true,"peer_id":"12D3KooWx","status":"running"})", 200,
             "zelk_miner_uploads_total{result=\"ok\"} 5\n");
  for (const std::string& addr :
       {":" + Port(), "0.0.0.0:" + Port(), " 127.0.0.1:" + Port() + " "}) {
    SCOPED_TRACE(addr);
    MinerProbe p = ProbeLocalMiner(client_.get(), addr);
    EXPECT_EQ(p.state, "ok");
    EXPECT_EQ(p.target, "http://127.0.0.1:" + Port() + "/status");
    EXPECT_FALSE(p.error.has_value());
    ASSERT_TRUE(p.latency_ms.has_value());
    ASSERT_TRUE(p.status.has_value());
    EXPECT_EQ(p.status->serving, true);
    EXPECT_EQ(p.status->peer_id, "12D3KooWx");
    ASSERT_TRUE(p.metrics.has_value());
    EXPECT_EQ(p.metrics->uploads_ok, 5u);
    // The metrics text has no such line, so the counter stays absent instead of reading 0.
    EXPECT_FALSE(p.metrics->shards_served.has_value());
  }
  // Three probes, each asking once for each path.
  EXPECT_EQ(miner_.status_hits.load(), 3);
  EXPECT_EQ(miner_.metrics_hits.load(), 3);
  // The unspecified IPv6 host is probed on the IPv6 loopback address.
  MinerProbe v6 = ProbeLocalMiner(client_.get(), "[::]:" + Port());
  // Only the target is checked, so the test does not depend on the server being reachable over
  // IPv6.
  EXPECT_EQ(v6.target, "http://[::1]:" + Port() + "/status");
}

TEST_F(MinerProbeTest, StatusAnswers) {
  ASSERT_TRUE(server_.ok() && client_);
  struct Case {
    const char* name;
    int code;
    std::string body;
    const char* state;
    std::optional<std::string> error;
  };
  // {"serving":false} is 17 bytes long, so padding it with kMinerBodyLimit - 17 blanks makes a
  // body of exactly the limit, which is still read; one byte above the limit is a "parse" failure.
  // 404 and 405 mean "unsupported", whereas 500 is "http" even though its body would be a valid
  // status.
  const Case cases[] = {
      {"empty object", 200, "{}", "failed", "unsupported"},
      {"serving only", 200, R"({"serving":true})", "ok", std::nullopt},
      {"array", 200, "[1]", "failed", "parse"},
      {"plain text", 200, "running", "failed", "parse"},
      {"over 1 MiB", 200, std::string(kMinerBodyLimit + 1, ' '), "failed", "parse"},
      {"exactly 1 MiB", 200, R"({"serving":false})" + std::string(kMinerBodyLimit - 17, ' '), "ok",
       std::nullopt},
      {"404", 404, "", "failed", "unsupported"},
      {"405", 405, "", "failed", "unsupported"},
      {"500", 500, "{\"serving\":true}", "failed", "http"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // /metrics answers 404 throughout, which must leave the counters absent without touching the
    // state.
    miner_.Set(c.code, c.body, 404, "");
    MinerProbe p = ProbeLocalMiner(client_.get(), ":" + Port());
    EXPECT_EQ(p.state, c.state);
    EXPECT_EQ(p.error, c.error);
    EXPECT_EQ(p.status.has_value(), std::string(c.state) == "ok");
    // Failed cases have a latency too, because the server did answer.
    EXPECT_TRUE(p.latency_ms.has_value());
    EXPECT_FALSE(p.metrics.has_value());
  }
  // Counters of a miner whose status fails still show; a failed /metrics changes nothing else.
  miner_.Set(500, "", 200, "zelk_miner_shards_served_total 3\n");
  MinerProbe failed_with_metrics = ProbeLocalMiner(client_.get(), ":" + Port());
  EXPECT_EQ(failed_with_metrics.state, "failed");
  EXPECT_EQ(failed_with_metrics.error, "http");
  ASSERT_TRUE(failed_with_metrics.metrics.has_value());
  EXPECT_EQ(failed_with_metrics.metrics->shards_served, 3u);
}

TEST_F(MinerProbeTest, UnusableAddresses) {
  // Only the client is asserted, since none of these addresses should lead to a request to the
  // server.
  ASSERT_TRUE(client_);
  struct Case {
    std::string addr;
    const char* state;
    std::optional<std::string> error;
    std::string target;
  };
  // A blank address means there is nothing to probe and is "skipped", not failed. Otherwise the
  // text must be a host and an explicit port and nothing more: a path, query, user name or scheme
  // is refused, as are port 0 and 99999, which exceeds 65535. Only the full URL in the last row is
  // echoed as a target, with a slash added.
  const Case cases[] = {
      {"", "skipped", std::nullopt, ""},
      {"  \t ", "skipped", std::nullopt, ""},
      {"127.0.0.1", "failed", "invalid_url", ""},
      {":0", "failed", "invalid_url", ""},
      {"127.0.0.1:80", "failed", "invalid_url", ""},
      {"127.0.0.1:9090/x", "failed", "invalid_url", ""},
      {"127.0.0.1:9090?x", "failed", "invalid_url", ""},
      {"u@127.0.0.1:9090", "failed", "invalid_url", ""},
      {"127.0.0.1:99999", "failed", "invalid_url", ""},
      {"http://127.0.0.1:9090", "failed", "invalid_url", "http://127.0.0.1:9090/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    MinerProbe p = ProbeLocalMiner(client_.get(), c.addr);
    EXPECT_EQ(p.state, c.state);
    EXPECT_EQ(p.error, c.error);
    EXPECT_EQ(p.target, c.target);
    EXPECT_FALSE(p.latency_ms.has_value());
    EXPECT_FALSE(p.status.has_value());
    EXPECT_FALSE(p.metrics.has_value());
  }
  // The blank address is recognised before the client is looked at, so a null client still gives
  // "skipped". With a usable address, the missing client is reported as a "tls" failure and is not
  // dereferenced.
  MinerProbe no_client_blank = ProbeLocalMiner(nullptr, "");
  EXPECT_EQ(no_client_blank.state, "skipped");
  MinerProbe no_client = ProbeLocalMiner(nullptr, ":9090");
  EXPECT_EQ(no_client.state, "failed");
  EXPECT_EQ(no_client.error, "tls");
}

}  // namespace
}  // namespace zelk::desktop::network
