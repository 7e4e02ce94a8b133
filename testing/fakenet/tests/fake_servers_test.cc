// The fakes over loopback HTTP: each service answers on its own port through the real HTTP
// client, the chain query client reads the fake node over a socket, and a delay fault meets
// the client's time-out.
#include "testing/fakenet/fake_servers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "cmd/zelk-miner/chain/chain_query_client.h"
#include "cmd/zelk-miner/chain/query_paths.h"
#include "cmd/zelk-miner/core/chain_clients.h"
#include "cmd/zelk-miner/core/context.h"
#include "platform/http/curl_client.h"
#include "platform/http/errors.h"

namespace zelk::fakenet {
namespace {

// Runs the three servers on loopback over one shared FakeNet: a test scripts net_, calls through
// HTTP, then reads net_.Requests() to see what arrived. Edits made after Start still show in the
// answers. net_ must stay declared before servers_, which is built on it and has to be destroyed
// first.
class FakeServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net_.SetChainId("zelk-loop-1");
    net_.SetMiner("0xaa00000000000000000000000000000000000001", {{"status", "active"}});
    // A fatal failure here makes gtest skip the test body, so no test runs against servers that
    // did not start.
    ASSERT_TRUE(servers_.Start().has_value());
  }
  FakeNet net_;
  FakeServers servers_{net_};
  // Five seconds is the patient default; tests about time-outs build their own client with a
  // shorter limit.
  http::CurlClient http_{http::ClientOptions{.timeout = std::chrono::milliseconds(5000)}};
  http::CancelToken cancel_;
};

TEST_F(FakeServersTest, EachServiceAnswersOnItsOwnPort) {
  EXPECT_NE(servers_.Port(Service::kGateway), servers_.Port(Service::kChainRpc));
  EXPECT_NE(servers_.Port(Service::kChainRpc), servers_.Port(Service::kEvmRpc));
  auto status = http_.Do({"GET", servers_.Url(Service::kGateway) + "/status"}, cancel_);
  ASSERT_TRUE(status.has_value()) << status.error().Text();
  EXPECT_EQ(status->status, 200);
  EXPECT_EQ(status->header.Get("Content-Type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(status->body)["chain_id"], "zelk-loop-1");

  // The miner was registered under 0xaa..., so the path's 0xAA... also checks that case is
  // ignored.
  auto miner = http_.Do(
      {"GET", servers_.Url(Service::kGateway) + "/miners/0xAA00000000000000000000000000000000000001"},
      cancel_);
  ASSERT_TRUE(miner.has_value());
  EXPECT_EQ(nlohmann::json::parse(miner->body)["status"], "active");

  http::Request rpc{"POST", servers_.Url(Service::kEvmRpc)};
  rpc.body = R"({"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":[]})";
  auto chain_id = http_.Do(rpc, cancel_);
  ASSERT_TRUE(chain_id.has_value());
  EXPECT_EQ(nlohmann::json::parse(chain_id->body)["result"], "0xf24a");

  auto seen = net_.Requests();
  // The log keeps arrival order across all services, so index 2 is the RPC call after the two
  // gateway reads. The size is asserted first because the indexing below depends on it.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].service, Service::kEvmRpc);
  EXPECT_EQ(seen[2].body, rpc.body);
}

// The daemon's chain node (-chain-rpc) reads the network name from the node, not the gateway.
// A page of another origin (the desktop's own scheme, a test page on another port) may call
// every service: the answers allow any origin, and a preflight is answered without reaching the
// fake's routes.
TEST_F(FakeServersTest, PagesOfOtherOriginsMayCallTheServices) {
  for (Service s : {Service::kGateway, Service::kChainRpc, Service::kEvmRpc}) {
    SCOPED_TRACE(ServiceName(s));
    http::Request preflight{"OPTIONS", servers_.Url(s) + "/tx/broadcast"};
    preflight.header.Set("Origin", "zelk-app://localhost");
    preflight.header.Set("Access-Control-Request-Method", "POST");
    preflight.header.Set("Access-Control-Request-Headers", "content-type,x-ostrel-upload-nonce");
    auto answer = http_.Do(preflight, cancel_);
    ASSERT_TRUE(answer.has_value()) << answer.error().Text();
    EXPECT_EQ(answer->status, 204);
    EXPECT_EQ(answer->header.Get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(answer->header.Get("Access-Control-Allow-Methods"), "GET, HEAD, POST, OPTIONS");
    EXPECT_EQ(answer->header.Get("Access-Control-Allow-Headers"),
              "content-type,x-ostrel-upload-nonce");
  }
  // This has to come before the GET requests below, which do reach the routes and would fill the
  // log.
  EXPECT_TRUE(net_.Requests().empty());
  auto status = http_.Do({"GET", servers_.Url(Service::kGateway) + "/status"}, cancel_);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->header.Get("Access-Control-Allow-Origin"), "*");
  // Error answers need the header too: without it a browser would hide the 404 from the page and
  // report only a failed request.
  auto missing = http_.Do({"GET", servers_.Url(Service::kGateway) + "/no/such/route"}, cancel_);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->header.Get("Access-Control-Allow-Origin"), "*");
}

TEST_F(FakeServersTest, TheDaemonsChainNodeReadsTheNode) {
  auto clients = miner::NewChainClients([](std::string_view) {});
  // The blanks and the closing slash are deliberate: Url() must return the bare address.
  auto node = clients->NewChainNode(" " + servers_.Url(Service::kChainRpc) + "/ ");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Url(), servers_.Url(Service::kChainRpc));
  miner::Context ctx;
  auto id = node->ChainID(ctx);
  ASSERT_TRUE(id.has_value()) << id.error().Text();
  EXPECT_EQ(*id, "zelk-loop-1");
  auto seen = net_.Requests();
  // Building the node and reading its chain id may cost one request in total.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].service, Service::kChainRpc);
}

TEST_F(FakeServersTest, ChainQueryClientOverTheSocket) {
  net_.Edit([](FakeState& s) { s.chain.intents["intent_9"].IntentId = "intent_9"; });
  // Two trailing slashes must not spoil the paths the client appends.
  miner::ChainQueryClient client(servers_.Url(Service::kChainRpc) + "//");
  auto id = client.ChainId(cancel_);
  ASSERT_TRUE(id.has_value()) << id.error().Text();
  EXPECT_EQ(*id, "zelk-loop-1");
  auto intent = client.IntentForAuth(cancel_, "intent_9");
  ASSERT_TRUE(intent.has_value()) << intent.error().Text();
  EXPECT_EQ(intent->IntentId, "intent_9");
}

TEST_F(FakeServersTest, DelayBeyondTheClientTimeOutFailsTheCall) {
  // A gateway fault is keyed by method and path, while an EVM fault is keyed by the RPC method
  // name. The 600 ms delay is four times the hasty client's 150 ms limit, yet well inside the
  // fixture client's 5 s.
  net_.Inject(Service::kGateway, "GET /params",
              {.delay = std::chrono::milliseconds(600), .times = 1});
  http::CurlClient hasty(http::ClientOptions{.timeout = std::chrono::milliseconds(150)});
  auto got = hasty.Do({"GET", servers_.Url(Service::kGateway) + "/params"}, cancel_);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(http::kClientTimeout)) << got.error().Text();
}

// A node that takes 8 s to answer: the duties' reads wait for its answer; the upload checks'
// give up after their 5 s.
TEST_F(FakeServersTest, TheDutiesWaitForASlowNodeThatTheUploadChecksGiveUpOn) {
  // Two uses are needed, one for each of the two reads below, so that both meet the 8 s delay.
  net_.Inject(Service::kChainRpc, std::string(miner::kStorageParamsPath),
              {.delay = std::chrono::seconds(8), .times = 2});
  auto node = miner::NewChainClients([](std::string_view) {})
                  ->NewChainNode(servers_.Url(Service::kChainRpc));
  // The duty read runs on its own thread so that the two waits overlap and the test takes about 8
  // s, not 13. If an assertion below returns early, the future's destructor still waits for the
  // thread, which uses node and cancel_ by reference.
  auto duty = std::async(std::launch::async,
                         [&] { return node->DutyQueries()->QueryParams(cancel_); });
  auto upload = node->Queries()->QueryParams(cancel_);
  ASSERT_FALSE(upload.has_value());
  EXPECT_TRUE(upload.error().Is(http::kClientTimeout)) << upload.error().Text();
  auto answered = duty.get();
  EXPECT_TRUE(answered.has_value()) << answered.error().Text();
}

// A handler that waits long can tell that its client has given up: the request it answers says
// so once the client closes its connection, and not before.
TEST_F(FakeServersTest, AHandlerSeesItsClientGoAway) {
  // The handler fills this promise through a reference and may do so just once, as a second
  // set_value would throw. The test therefore sends a single upload.
  std::promise<std::pair<bool, bool>> seen;  // gone at the start, gone within ten seconds
  net_.SetUploadRelay([&](const FakeRequest& request) {
    const bool at_start = request.client_gone && request.client_gone();
    bool later = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 10 ms, so the client's departure after 300 ms is noticed soon after. An empty
    // client_gone skips the loop and leaves later false, which fails the test.
    while (request.client_gone && !later && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      later = request.client_gone();
    }
    seen.set_value({at_start, later});
    return FakeReply{};
  });
  http::CurlClient impatient(http::ClientOptions{.timeout = std::chrono::milliseconds(300)});
  http::Request up{"POST", servers_.Url(Service::kGateway) + "/upload?miner=0xab"};
  up.body = "{}";
  EXPECT_FALSE(impatient.Do(up, cancel_).has_value());
  auto answer = seen.get_future();
  // Waits longer than the handler's own 10 s limit, so the handler has reported before the promise
  // goes out of scope.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  const auto [at_start, later] = answer.get();
  EXPECT_FALSE(at_start);
  EXPECT_TRUE(later);
}

// The transactions and remote calls, awaited against their senders' deadlines, are answered at
// the process's priority; uploads and relayed batch requests keep to the lower body lane.
TEST(FakeServersLaneTest, TransactionsAndRemoteCallsAreAnsweredPromptly) {
  // Each row is put straight to the predicate that PromptBodies returns for the service, with no
  // server running. The rows fix its edges: a query string does not matter (/tx/broadcast?x=1 is
  // prompt), the path must match in full (/tx/broadcastx is not), and a GET is not prompt even on
  // a prompt path.
  struct Case {
    Service service;
    std::string method, target;
    bool prompt;
  } cases[] = {
      {Service::kGateway, "POST", "/tx/broadcast", true},
      {Service::kGateway, "POST", "/tx/broadcast?x=1", true},
      {Service::kGateway, "POST", "/tx/exec", true},
      {Service::kGateway, "POST", "/tx/build", true},
      {Service::kGateway, "POST", "/evm/", true},
      {Service::kGateway, "POST", "/upload?miner=0xab", false},
      {Service::kGateway, "POST", "/sign-batch", false},
      {Service::kGateway, "POST", "/tx/broadcastx", false},
      {Service::kGateway, "GET", "/tx/broadcast", false},
      {Service::kChainRpc, "POST", "/", true},
      {Service::kEvmRpc, "POST", "/", true},
      {Service::kChainRpc, "GET", "/status", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ServiceName(c.service)) + " " + c.method + " " + c.target);
    EXPECT_EQ(PromptBodies(c.service)(c.method, c.target), c.prompt);
  }
}

// Through the servers: a broadcast waits for no upload that holds the body lane.
TEST_F(FakeServersTest, ABroadcastIsAnsweredWhileUploadsHoldTheBodyLane) {
  std::atomic<int> held{0};
  std::atomic<bool> release{false};
  net_.SetUploadRelay([&](const FakeRequest&) {
    ++held;
    // The 20 s limit frees the handlers even if the test returns before setting release; the
    // futures' destructors then wait for the uploads while held and release still exist.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!release.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return FakeReply{};
  });
  // Must equal the size of the lane. With fewer uploads a thread would stay free and the broadcast
  // would prove nothing; with more, the rest would queue.
  constexpr int kUploads = 128;  // every thread of the body lane
  std::vector<std::future<bool>> uploads;
  for (int i = 0; i < kUploads; ++i) {
    uploads.push_back(std::async(std::launch::async, [&] {
      // The 30 s limit exceeds the longest time a handler holds on, so the uploads themselves do
      // not time out.
      http::CurlClient c(http::ClientOptions{.timeout = std::chrono::milliseconds(30000)});
      http::Request up{"POST", servers_.Url(Service::kGateway) + "/upload?miner=0xab"};
      up.body = "{}";
      return c.Do(up, cancel_).has_value();
    }));
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (held.load() < kUploads && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The broadcast is a real check only once all 128 handlers are inside the relay at the same
  // moment.
  ASSERT_EQ(held.load(), kUploads);
  http::Request tx{"POST", servers_.Url(Service::kGateway) + "/tx/broadcast"};
  tx.body = R"({"tx_bytes":"AAAA"})";
  // Three seconds is far less than the uploads may be held, so a broadcast queued behind them
  // would time out.
  http::CurlClient hasty(http::ClientOptions{.timeout = std::chrono::milliseconds(3000)});
  auto answered = hasty.Do(tx, cancel_);
  // Released before answered is checked, so that a failed broadcast does not leave the uploads
  // waiting for their limit.
  release = true;
  for (auto& u : uploads) EXPECT_TRUE(u.get());
  ASSERT_TRUE(answered.has_value()) << answered.error().Text();
  EXPECT_EQ(answered->status, 200) << answered->body;
}

TEST(FakeServersStartTest, FixedPortGivesThreeConsecutivePorts) {
  FakeNet net;
  // The probe starts without an address just to learn a usable port. It must be stopped before the
  // second set of servers can bind there.
  FakeServers probe(net);
  ASSERT_TRUE(probe.Start().has_value());
  const int free_port = probe.Port(Service::kGateway);
  probe.Stop();
  FakeServers fixed(net);
  auto st = fixed.Start("127.0.0.1:" + std::to_string(free_port));
  // Another process may take one of the three ports between Stop and Start, which says nothing
  // about the servers, so the test is skipped.
  if (!st) GTEST_SKIP() << "ports near " << free_port << " taken meanwhile: " << st.error().Text();
  EXPECT_EQ(fixed.Port(Service::kGateway), free_port);
  // The given port goes to the gateway and the next two follow: 40000 would give 40001 for the
  // chain node and 40002 for the EVM one.
  EXPECT_EQ(fixed.Port(Service::kChainRpc), free_port + 1);
  EXPECT_EQ(fixed.Port(Service::kEvmRpc), free_port + 2);
  // An address without a port is refused with an error.
  EXPECT_FALSE(FakeServers(net).Start("127.0.0.1").has_value());
}

}  // namespace
}  // namespace zelk::fakenet
