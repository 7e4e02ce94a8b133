/*
 * Hands requests to the service's handler in process and compares the recorded replies with the
 * expected bodies and headers. Store trouble is staged by reporting failed writes and failed
 * integrity checks to the store's health record, so no disk has to be filled or broken. The upload
 * routes are a small test implementation registered through the same interface. The last test
 * opens a real loopback socket and goes through listen, request and shutdown in that order.
 */
#include "cmd/zelk-miner/service/upload_server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "cmd/zelk-miner/core/disk_guard.h"
#include "cmd/zelk-miner/core/tests/miner_fixture.h"
#include "cmd/zelk-miner/service/status_loop.h"
#include "platform/os/errno_error.h"
#include "platform/http/curl_client.h"
#include "platform/http/response_recorder.h"

namespace zelk::miner {
namespace {

constexpr const char* kAddrHex = testing::kKeyOneAddrHex;
constexpr const char* kPubHex = testing::kKeyOnePubHex;

// A disk that is low and refuses each reservation. The free and reserved amounts differ, so a
// /status body that swapped them would fail the test.
class FixedDiskGuard : public DiskGuard {
 public:
  uint64_t FreeBytes() const override { return 123; }
  uint64_t Reserve() const override { return 45; }
  bool Low() const override { return true; }
  std::optional<Reservation> TryReserve(uint64_t) override { return std::nullopt; }
  void Watch(const Context&, Duration) override {}
};

// Routes registered through the seam: one upload route that answers 400 like the intake does for
// a body that is no document.
class TestRoutes final : public UploadRoutes {
 public:
  void Register(http::ServeMux& mux, Miner&) override {
    mux.Handle("POST /upload", [](http::ResponseWriter& w, http::ServerRequest&) {
      WriteJSON(w, 400, {{"error", "invalid JSON body"}});
    });
  }
  // None of the tests here needs the peer intake; should a route ask for it, the process ends at
  // once instead of going on with a made-up object.
  P2PIntake& P2P(Miner&) override { std::abort(); }
};

struct ServerFixture : testing::MinerFixture {
  ServerFixture() : MinerFixture("upload-server") {
    // These two values are expected word for word in the /status body of the first test.
    miner->endpoint = "https://miner.example.org";
    miner->capacity = 77;
    routes = std::make_unique<TestRoutes>();
    server = std::make_unique<UploadServer>(*miner, BuildInfo{"1.2.3", "abc", "today"}, *routes);
  }

  // The remote address decides how much of the data directory /status reveals. The default is
  // loopback, so a test that does not name an address gets the full path.
  http::ResponseRecorder Serve(const std::string& method, const std::string& target,
                               const std::string& remote = "127.0.0.1:50000") {
    http::ResponseRecorder w;
    auto r = http::ServerRequest::ForTest(method, target);
    r.SetRemoteAddr(remote);
    server->Handler()(w, r);
    return w;
  }

  // Declared before the server and therefore destroyed after it, because the server is built on
  // *routes.
  std::unique_ptr<UploadRoutes> routes;
  std::unique_ptr<UploadServer> server;
};

TEST(UploadServerTest, InformationRoutes) {
  ServerFixture f;
  // Bodies are compared as text. nlohmann::json writes object keys in sorted order, which is why
  // "chain_id" comes first in /health and the comparison is stable. With no peer reported yet,
  // peer_addrs is null and peer_id is empty.
  struct Case {
    std::string path, body;
  } cases[] = {
      {"/health", std::string(R"({"chain_id":"zelk-test","miner":")") + kAddrHex +
                      R"(","service":"zelk-miner","status":"ok","store":"ok","version":"1.2.3"})"},
      {"/identity", std::string(R"({"address":")") + kAddrHex + R"(","public_key":")" + kPubHex +
                        R"("})"},
      {"/-/capabilities",
       std::string(R"({"api_version":"v1","api_versions":["v1"],"chain_id":"zelk-test",)"
                   R"("endpoints":{"metrics":"/metrics","shard":"/shards/{name}",)"
                   R"("sign_batch":"/sign-batch","status":"/status","upload":"/upload"},)"
                   R"("features":["shard.upload.v1","batch-sign.v1","shard.fetch.v1",)"
                   R"("status.v1","identity.v1","p2p.v1","proof.v1"],"miner":")") +
           kAddrHex + R"(","service":"zelk-miner","version":"1.2.3"})"},
      {"/status", std::string(R"({"capacity":77,"chain":"http://gw","data_dir":")") +
                      f.dir.string() +
                      R"(","endpoint":"https://miner.example.org","miner":")" + kAddrHex +
                      R"(","peer_addrs":null,"peer_id":"","reachability":"endpoint",)"
                      R"("serving":true,"status":"ok",)"
                      R"("store":{"corrupt_shards":0,"state":"ok"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto w = f.Serve("GET", c.path);
    EXPECT_EQ(w.Status(), 200);
    // The service ends each of these JSON bodies with a newline.
    EXPECT_EQ(w.Body(), c.body + "\n");
    EXPECT_EQ(w.ReplyHeader().Get("Content-Type"), "application/json");
    EXPECT_EQ(w.ReplyHeader().Get("X-Ostrel-Service"), "zelk-miner");
    EXPECT_EQ(w.ReplyHeader().Get("X-Ostrel-Version"), "1.2.3");
    EXPECT_EQ(w.ReplyHeader().Get("X-Ostrel-API-Version"), "v1");
  }
  // Parsed rather than compared as text, so that only the named fields are pinned.
  auto v = nlohmann::json::parse(f.Serve("GET", "/-/version").Body());
  EXPECT_EQ(v["commit"], "abc");
  EXPECT_EQ(v["build_time"], "today");
  EXPECT_EQ(v["api_version"], "v1");
  // Ties this test to a Linux build.
  EXPECT_EQ(v["os"], "linux");
}

TEST(UploadServerTest, StatusCarriesPeerRelayAndDiskWhenPresent) {
  ServerFixture f;
  // The endpoint changes after the server was built and the next /status already follows it. A
  // localhost address does not count as reachable, and without peers nothing else does, hence
  // "none".
  f.miner->endpoint = "http://localhost:9090";
  EXPECT_EQ(nlohmann::json::parse(f.Serve("GET", "/status").Body())["reachability"], "none");
  // An address with p2p-circuit leads through a relay. Reported next to a plain one, it stays in
  // the list, but the plain address is enough for "direct".
  const std::string relayed =
      "/ip4/198.51.100.9/tcp/4001/p2p/16Uiu2HAmRelay/p2p-circuit/p2p/16Uiu2HAmPeer";
  // The time is in nanoseconds: 1700000000 seconds times 1,000,000,000, plus 999. The status shows
  // 1700000000, so the remainder is cut off. The int64_t keeps the product in 64 bits.
  f.miner->peer_board.Report("16Uiu2HAmPeer", {"/ip4/198.51.100.4/tcp/4001", relayed},
                             int64_t{1700000000} * 1'000'000'000 + 999);
  FixedDiskGuard disk;
  // The miner is given only the address, so the guard has to live until the last request of this
  // test.
  f.miner->disk = &disk;
  auto s = nlohmann::json::parse(f.Serve("GET", "/status").Body());
  EXPECT_EQ(s["peer_id"], "16Uiu2HAmPeer");
  EXPECT_EQ(s["peer_addrs"][0], "/ip4/198.51.100.4/tcp/4001");
  EXPECT_EQ(s["peer_addrs"].size(), 2u);
  EXPECT_EQ(s["reachability"], "direct");
  EXPECT_EQ(s["serving"], true);
  EXPECT_EQ(s["last_relay_ok_unix"], 1700000000);
  EXPECT_EQ(s["disk_free_bytes"], 123);
  EXPECT_EQ(s["disk_reserve_bytes"], 45);
  EXPECT_EQ(s["disk_low"], true);
  EXPECT_EQ(s["status"], "degraded") << "a low disk is a full store";
  EXPECT_EQ(s["store"]["state"], "full");
}

// /health, /status and the status report's warnings say what the store can do: a missing,
// read-only or full store cannot take shards, a store with shards that failed their check is
// corrupt; each with its reason, which names no path of this machine.
TEST(UploadServerTest, HealthAndStatusReportTheStore) {
  struct Case {
    const char* name;
    // Brings the store of a new fixture into the state the row describes.
    std::function<void(ServerFixture&)> make;
    const char* state;
    // Empty for the corrupt row, whose reason is checked against the integrity text in the loop
    // instead.
    std::string reason;
    // True for the corrupt row alone: a store with a damaged shard still takes new ones, while the
    // three write failures stop that.
    bool can_store;
  } cases[] = {
      {"missing",
       [](ServerFixture& f) {
         // ENOENT for a file in the shard directory is taken as the directory being gone. The
         // error text holds the full path, which the expected reason must not repeat.
         f.miner->Store().Health().WriteFailed(
             os::ErrnoError("open " + f.miner->shard_dir + "/probe.1.tmp", ENOENT));
       },
       "missing", "the shard directory is missing", false},
      {"read-only",
       [](ServerFixture& f) {
         // The reason keeps the system's words for EROFS and drops the file name the error
         // carries.
         f.miner->Store().Health().WriteFailed(os::ErrnoError("open /x/y.tmp", EROFS));
       },
       "read_only", "the shard directory does not take writes (read-only file system)", false},
      {"full",
       [](ServerFixture& f) {
         // ENOSPC means a full volume, the same state that a low disk guard gives in the test
         // above.
         f.miner->Store().Health().WriteFailed(os::ErrnoError("write /x/y.tmp", ENOSPC));
       },
       "full", "the data volume is full (no space left on device)", false},
      {"corrupt",
       [](ServerFixture& f) {
         (void)f.miner->Store().Health().IntegrityFailed(std::string(64, 'a'));
       },
       "corrupt", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own fixture, because failures stay in the health record and would carry
    // over into the next row.
    ServerFixture f;
    c.make(f);
    auto h = nlohmann::json::parse(f.Serve("GET", "/health").Body());
    EXPECT_EQ(h["status"], "degraded");
    EXPECT_EQ(h["store"], c.state);
    const std::string reason = h.value("reason", "");
    if (!c.reason.empty()) {
      EXPECT_EQ(reason, c.reason);
    } else {
      EXPECT_EQ(reason, "1 shard(s) failed their integrity check and await repair");
    }
    EXPECT_EQ(reason.find('/'), std::string::npos) << "no path of this machine";
    auto s = nlohmann::json::parse(f.Serve("GET", "/status").Body());
    EXPECT_EQ(s["status"], "degraded");
    EXPECT_EQ(s["store"]["state"], c.state);
    // Both routes have to give the same reason, so a reader of either one learns the same.
    EXPECT_EQ(s["store"]["reason"], reason);
    EXPECT_EQ(f.miner->StoreNow().can_store, c.can_store);
    const auto warnings = LocalWarnings(*f.miner);
    // No chain time was observed in this fixture, so the clock adds no warning and the store's is
    // the only one.
    ASSERT_EQ(warnings.size(), 1u);
    // Only the start is compared, because a store that cannot take shards has a note about that
    // after the reason.
    EXPECT_TRUE(warnings[0].starts_with(std::string("shard store is ") + c.state + ": " + reason))
        << warnings[0];
    // A write that goes through again ends the write states; a corrupt shard stays until it is
    // written anew.
    f.miner->Store().Health().WriteSucceeded();
    // can_store singles out the corrupt row here: a successful write clears the three write
    // failures, but says nothing about a shard that failed its check.
    EXPECT_EQ(nlohmann::json::parse(f.Serve("GET", "/health").Body())["status"],
              c.can_store ? "degraded" : "ok");
    // The name must be the one reported as failed, 64 times the letter a. In the other rows no
    // shard is marked corrupt and the status simply stays "ok".
    f.miner->Store().Health().ShardReplaced(std::string(64, 'a'));
    EXPECT_EQ(nlohmann::json::parse(f.Serve("GET", "/health").Body())["status"], "ok");
    EXPECT_TRUE(LocalWarnings(*f.miner).empty());
  }
}

// Anyone may read /status: a reader elsewhere learns the data directory's name, not where it
// lies on this machine.
TEST(UploadServerTest, StatusNamesTheDataDirectoryOnlyToThisMachine) {
  ServerFixture f;
  const std::string name = f.dir.filename().string();
  // Loopback counts as this machine in both IPv4 and IPv6 form. An empty remote address counts as
  // elsewhere, so an unknown reader gets the shorter answer.
  struct Case {
    const char* remote;
    std::string data_dir;
  } cases[] = {{"127.0.0.1:40000", f.dir.string()},
               {"[::1]:40000", f.dir.string()},
               {"203.0.113.7:40000", name},
               {"[2001:db8::1]:40000", name},
               {"", name}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    EXPECT_EQ(nlohmann::json::parse(f.Serve("GET", "/status", c.remote).Body())["data_dir"],
              c.data_dir);
  }
}

TEST(UploadServerTest, RouterRepliesCarryTheServiceHeaders) {
  ServerFixture f;
  // No route matches, so this reply comes from the router itself; the service headers must be set
  // around the router and not inside the routes.
  auto nf = f.Serve("GET", "/nope");
  EXPECT_EQ(nf.Status(), 404);
  EXPECT_EQ(nf.Body(), "404 page not found\n");
  EXPECT_EQ(nf.ReplyHeader().Get("X-Ostrel-Service"), "zelk-miner");
  EXPECT_EQ(nf.ReplyHeader().Get("X-Ostrel-API-Version"), "v1");
  auto post = f.Serve("POST", "/status");
  EXPECT_EQ(post.Status(), 405);
  // A route registered for GET also answers HEAD, so both are allowed, as the HEAD request below
  // confirms.
  EXPECT_EQ(post.ReplyHeader().Get("Allow"), "GET, HEAD");
  EXPECT_EQ(post.ReplyHeader().Get("X-Ostrel-Version"), "1.2.3");
  EXPECT_EQ(f.Serve("HEAD", "/status").Status(), 200);
  // The routes of the seam are served with the same headers.
  auto upload = f.Serve("POST", "/upload");
  EXPECT_EQ(upload.Status(), 400);
  EXPECT_EQ(upload.Body(), "{\"error\":\"invalid JSON body\"}\n");
  EXPECT_EQ(upload.ReplyHeader().Get("X-Ostrel-Service"), "zelk-miner");
}

TEST(UploadServerTest, MetricsRoute) {
  ServerFixture f;
  // Gives the counter the value 1 that is looked for below.
  f.miner->metrics.RecordShardServed();
  auto w = f.Serve("GET", "/metrics");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.ReplyHeader().Get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(w.ReplyHeader().Get("Cache-Control"), "no-store");
  // Rendered again after the reply, so the two agree only while serving the page changes none of
  // the numbers it prints.
  EXPECT_EQ(w.Body(), WritePrometheus(f.miner->metrics));
  // The newlines on both sides tie the match to a whole line, so a value of 10 would not pass for
  // 1.
  EXPECT_NE(w.Body().find("\nostrel_miner_shards_served_total 1\n"), std::string::npos);
}

// The information routes answer from memory on the I/O thread; what may touch the disk, the
// chain or a body runs on a worker.
TEST(UploadServerTest, OnlyTheRoutesThatReadMemoryRunWithoutAWorker) {
  ServerFixture f;
  // HEAD is asked as well as GET for /health, since both methods reach the same route and must be
  // classed alike.
  struct Case {
    const char* method;
    const char* target;
    bool never_blocks;
  } cases[] = {
      {"GET", "/health", true},        {"HEAD", "/health", true},
      {"GET", "/-/version", true},     {"GET", "/-/capabilities", true},
      {"GET", "/identity", true},      {"GET", "/metrics", true},
      {"GET", "/status", false},       {"POST", "/upload", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // Only the classification is asked for; no request is served, so the test does not show on
    // which thread a handler runs.
    EXPECT_EQ(f.server->NeverBlocks(c.method, c.target), c.never_blocks);
  }
}

TEST(UploadServerTest, ServesOnLoopbackUntilShutdown) {
  ServerFixture f;
  // A server that never listened shuts down without error, even with a deadline that has already
  // come.
  EXPECT_TRUE(f.server->Shutdown(std::chrono::steady_clock::now()).has_value());
  // A second fixture is needed, because a server that was shut down serves nothing afterwards.
  ServerFixture g;
  // ListenAndServe returns only after the shutdown, so it runs on a thread of its own. Port 0 lets
  // the system pick a free port, which keeps parallel test runs apart.
  auto served = std::async(std::launch::async, [&] { return g.server->ListenAndServe("127.0.0.1:0"); });
  // Port stays 0 until the socket listens. The wait is bounded at 500 times 10 ms, five seconds,
  // and the assertion after it stops the test if the server never came up.
  for (int i = 0; i < 500 && g.server->Port() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(g.server->Port(), 0);
  http::CurlClient client;
  http::Request req;
  req.url = "http://127.0.0.1:" + std::to_string(g.server->Port()) + "/health";
  auto resp = client.Do(req, http::CancelToken());
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->header.Get("X-Ostrel-Service"), "zelk-miner");
  // The deadline leaves five seconds for open requests to end; the one above has already been
  // answered.
  EXPECT_TRUE(g.server->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  // Checked before get(), which would wait without limit if the listener had not returned.
  ASSERT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(served.get().has_value());
  // A listen after the shutdown serves nothing.
  EXPECT_TRUE(g.server->ListenAndServe("127.0.0.1:0").has_value());
}

}  // namespace
}  // namespace zelk::miner
