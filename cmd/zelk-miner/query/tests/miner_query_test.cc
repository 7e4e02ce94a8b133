// The miner's read-only query mode against the fake gateway on loopback: text and JSON output,
// failures, -miner escaping as the gateway sees it, and -watch.
#include "cmd/zelk-miner/query/query_mode.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/zelk-miner/gateway/gateway_reads.h"
#include "platform/http/curl_client.h"
#include "testing/fakenet/fake_servers.h"

namespace zelk::miner {
namespace {

using namespace std::chrono_literals;
using fakenet::Fault;
using fakenet::Service;
using nlohmann::json;

constexpr const char* kMiner = "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf";

// A fake gateway with one known miner, a client and an uncancelled context, built anew for each
// test case so that recorded requests, faults and output do not carry over. The constructor only
// sets up the records; a test adds its faults or changes them before it calls Run.
struct QueryFixture {
  QueryFixture() {
    EXPECT_TRUE(servers.Start().has_value());
    net.SetParams({{"min_miner_stake", "500000000000000000000"},
                   {"min_miner_capacity_bytes", 4096},
                   {"reward_capacity_bytes_per_ost", 10737418240}});
    // The "unlisted" field tells the two outputs apart: the text form must leave it out, the JSON
    // form must pass it through.
    net.SetMiner(kMiner, {{"status", "active"},
                          {"stake_wei", "600000000000000000000"},
                          {"capacity_bytes", 10737418240},
                          {"eligible", true},
                          {"unlisted", "not printed"}});
    net.SetRewards(kMiner, {{"claimable_wei", "12"}, {"total_earned_wei", "30"}});
    // The deadline is sent as a string and there is no reward, yet the JSON output is expected to
    // hold the number 1700000000 and a reward of "0". This pins how a challenge is normalised,
    // whereas the miner and reward records are printed as received.
    net.SetChallenges(kMiner, {json{{"challenge_id", "c1"},
                                    {"intent_id", "intent_1"},
                                    {"shard_hash", "ab12"},
                                    {"deadline_unix", "1700000000"}}});
  }

  // The slash after the gateway URL and the spaces around the miner are deliberate noise. Expected
  // targets such as "/status" hold only if the mode strips both.
  QueryRequest Request() const {
    QueryRequest r;
    r.gateway = servers.Url(Service::kGateway) + "/";
    r.miner = std::string(" ") + kMiner + " ";
    return r;
  }
  QueryRequest All(bool as_json) const {
    QueryRequest r = Request();
    r.status = r.rewards = r.challenges = r.params = true;
    r.json = as_json;
    return r;
  }

  // Both callbacks append under mu because Run may be called on another thread than the test's, as
  // the watch test does. The call returns after one pass, or, with a watch interval set, when ctx
  // ends.
  core::Status Run(const QueryRequest& r) {
    QueryServices svc{&client, &ctx, [this](std::string_view s) { Out(s); },
                      [this](std::string_view l) {
                        std::lock_guard lock(mu);
                        logged.emplace_back(l);
                      }};
    return RunQueryModeWith(r, svc);
  }
  void Out(std::string_view s) {
    std::lock_guard lock(mu);
    out.append(s);
  }
  // The targets as the gateway received them, escapes still in place, which lets the escaping test
  // compare them byte for byte.
  std::vector<std::string> Targets() const {
    std::vector<std::string> t;
    for (const auto& r : net.Requests(Service::kGateway)) t.push_back(r.target);
    return t;
  }

  // Must stay declared before servers, which is built from it: members are destroyed in reverse
  // order, so the servers go away while net still exists.
  fakenet::FakeNet net;
  fakenet::FakeServers servers{net};
  http::CurlClient client{HttpGetOptions()};
  Context ctx;
  std::mutex mu;
  std::string out;
  std::vector<std::string> logged;
};

TEST(QueryMode, AllAsText) {
  QueryFixture f;
  ASSERT_TRUE(f.Run(f.All(false)).has_value());
  // 10737418240 is shown as 1.073741824e+10 because JSON numbers are printed the way a Go float64
  // is, while 4096 is small enough to stay plain. The wei amounts arrive as strings and so keep
  // all their digits.
  EXPECT_EQ(f.out,
            "chain id: zelk-testnet-v2\n"
            "min miner stake: 500000000000000000000\n"
            "min miner capacity: 4096\n"
            "capacity per OST: 1.073741824e+10\n"
            "miner:\n"
            "  status: active\n"
            "  stake_wei: 600000000000000000000\n"
            "  capacity_bytes: 1.073741824e+10\n"
            "  eligible: true\n"
            "rewards:\n"
            "  claimable_wei: 12\n"
            "  total_earned_wei: 30\n"
            "pending challenges: 1\n"
            "  id=c1 intent=intent_1 shard=ab12 deadline=1700000000\n");
  EXPECT_TRUE(f.logged.empty());
}

TEST(QueryMode, AllAsJson) {
  QueryFixture f;
  ASSERT_TRUE(f.Run(f.All(true)).has_value());
  // Here 10737418240 keeps its integer form, unlike in the text output. The keys of the gateway's
  // own records come out sorted, those of a challenge in a fixed order, and the params appear both
  // inside "chain" and by themselves.
  EXPECT_EQ(f.out, R"({
  "chain": {
    "chain_id": "zelk-testnet-v2",
    "params": {
      "min_miner_capacity_bytes": 4096,
      "min_miner_stake": "500000000000000000000",
      "reward_capacity_bytes_per_ost": 10737418240
    }
  },
  "challenges": [
    {
      "challenge_id": "c1",
      "intent_id": "intent_1",
      "shard_hash": "ab12",
      "deadline_unix": 1700000000,
      "reward": "0"
    }
  ],
  "miner": {
    "capacity_bytes": 10737418240,
    "eligible": true,
    "stake_wei": "600000000000000000000",
    "status": "active",
    "unlisted": "not printed"
  },
  "params": {
    "min_miner_capacity_bytes": 4096,
    "min_miner_stake": "500000000000000000000",
    "reward_capacity_bytes_per_ost": 10737418240
  },
  "rewards": {
    "claimable_wei": "12",
    "total_earned_wei": "30"
  }
}
)");
}

TEST(QueryMode, EdgesOfTheRecords) {
  QueryFixture f;
  // A status reply without params makes the text drop the whole chain part, even the chain id "x",
  // while the JSON still carries "chain" and shows "params" as null.
  f.net.Inject(Service::kGateway, "GET /status",
               Fault{.http_status = 200, .body = R"({"chain_id":"x"})"});
  f.net.SetMiner(kMiner, nullptr);
  // No pending challenges is a count of 0 in the text but null, not an empty array, in the JSON.
  f.net.SetChallenges(kMiner, {});
  QueryRequest r = f.All(false);
  // A record that was not selected has no key at all in the JSON, whereas a selected but empty one
  // is null.
  r.rewards = false;
  ASSERT_TRUE(f.Run(r).has_value());
  EXPECT_EQ(f.out, "miner:\npending challenges: 0\n");
  f.out.clear();
  r.json = true;
  ASSERT_TRUE(f.Run(r).has_value());
  EXPECT_EQ(f.out, "{\n  \"chain\": {\n    \"chain_id\": \"x\"\n  },\n  \"challenges\": null,\n"
                   "  \"miner\": null,\n  \"params\": null\n}\n");
}

TEST(QueryMode, ParamsAloneNeedNoMiner) {
  QueryFixture f;
  QueryRequest r = f.Request();
  r.miner = "";
  r.params = true;
  ASSERT_TRUE(f.Run(r).has_value());
  // The exact list shows that the parameters come from one /status request and that no miner route
  // is touched.
  EXPECT_EQ(f.Targets(), std::vector<std::string>{"/status"});
}

TEST(QueryMode, BadSelectionsAreRefusedBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::function<void(QueryRequest&)> set;
    const char* want;
  };
  const Case cases[] = {
      {"no gateway", [](QueryRequest& r) { r.gateway = "  "; }, "-gateway is required for query flags"},
      {"status without miner", [](QueryRequest& r) { r.miner = " "; },
       "-miner is required for -status/-rewards/-challenges"},
      {"negative watch", [](QueryRequest& r) { r.watch = -1s; }, "-watch must not be negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryFixture f;
    QueryRequest r = f.Request();
    // A flag that needs a miner has to be on, or the blank miner would be accepted, as it is with
    // -params alone.
    r.status = true;
    c.set(r);
    auto st = f.Run(r);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.want);
    EXPECT_TRUE(f.Targets().empty());
  }
}

// A query that cannot be answered is an error (the program exits with 1), and nothing of the
// pass is printed.
TEST(QueryMode, AFailedFetchPrintsNothingAndFails) {
  QueryFixture f;
  // Only this one route fails, so the empty output below shows that records fetched successfully
  // in the same pass are held back too. The padding in " boom\n" must be gone from the error text.
  f.net.Inject(Service::kGateway, "GET /challenges", Fault{.http_status = 500, .body = " boom\n"});
  auto st = f.Run(f.All(false));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "read pending challenges: GET " + f.servers.Url(Service::kGateway) +
                                   "/challenges?pending=true&miner=" + kMiner +
                                   ": HTTP 500: boom");
  EXPECT_EQ(f.out, "");
  f.net.ClearFaults();
  f.net.Inject(Service::kGateway, "GET /miners/{addr}", Fault{.malformed = true});
  st = f.Run(f.All(true));
  ASSERT_FALSE(st.has_value());
  // A reply that does not decode is reported with the path alone, while the HTTP error above
  // carries the full URL.
  EXPECT_EQ(st.error().Text(),
            std::string("read miner status: decode /miners/") + kMiner + ": invalid JSON");
  EXPECT_EQ(f.out, "");
}

// The miner text is one path segment and one query value: whatever it holds cannot change
// which route the gateway sees or add query parameters.
TEST(QueryMode, TheMinerTextIsEscaped) {
  QueryFixture f;
  QueryRequest r = f.All(false);
  r.params = false;
  r.miner = "0xAB/../status?x=1&pending=false #y";
  (void)f.Run(r);  // the fake knows no such miner; only the requests matter here
  const std::vector<std::string> targets = f.Targets();
  ASSERT_GE(targets.size(), 1u);
  // In a path segment "/", "?", "#" and the space are escaped, the space as %20, while "=" and "&"
  // may stand as they are because they have no special meaning there.
  EXPECT_EQ(targets[0], "/miners/0xAB%2F..%2Fstatus%3Fx=1&pending=false%20%23y");
  f.net.ClearRequests();
  // The other routes get a run each, since a pass that fails on the miner record need not reach
  // them.
  r.status = r.rewards = false;
  (void)f.Run(r);
  // In a query value "=" and "&" have to be escaped as well, or "&pending=false" would become a
  // second parameter. The space turns into "+" here instead of %20.
  EXPECT_EQ(f.Targets(), std::vector<std::string>{
                             "/challenges?pending=true&miner=0xAB%2F..%2Fstatus%3Fx%3D1%26"
                             "pending%3Dfalse+%23y"});
  f.net.ClearRequests();
  r.challenges = false;
  r.rewards = true;
  (void)f.Run(r);
  EXPECT_EQ(f.Targets(), std::vector<std::string>{
                             "/miners/0xAB%2F..%2Fstatus%3Fx=1&pending=false%20%23y/rewards"});
}

TEST(QueryMode, WatchRepeatsLogsFailuresAndEndsWithTheContext) {
  struct Case {
    const char* name;
    int failures;  // of the first passes; -1: every pass fails
    bool ok;
  };
  const Case cases[] = {{"gateway down throughout", -1, false}, {"recovers", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryFixture f;
    f.net.Inject(Service::kGateway, "GET /status",
                 Fault{.http_status = 503, .body = "down", .times = c.failures});
    QueryRequest r = f.Request();
    r.params = true;
    r.watch = 5ms;
    core::Status result;
    // Run blocks until the context ends, so it needs a thread of its own. With only the params
    // selected a pass sends one request, so waiting for five requests means waiting for the fifth
    // pass to begin.
    std::thread mode([&] { result = f.Run(r); });
    while (f.net.Requests(Service::kGateway).size() < 5) std::this_thread::sleep_for(1ms);
    f.ctx.Cancel();
    mode.join();
    EXPECT_EQ(result.has_value(), c.ok);
    std::lock_guard lock(f.mu);
    // The passes run one after another, so when the fifth request is seen four passes are surely
    // finished and logged, but the fifth may be cut short by the cancel. In the recovering case
    // passes 1 and 2 fail and pass 3 succeeds, which clears the earlier failure from the result.
    const size_t want_failures = c.failures < 0 ? 4 : static_cast<size_t>(c.failures);
    ASSERT_GE(f.logged.size(), want_failures);
    for (const auto& line : f.logged) EXPECT_TRUE(line.starts_with("query: read chain status: "));
    if (c.ok) {
      EXPECT_EQ(f.logged.size(), 2u);
      EXPECT_NE(f.out.find("chain id: zelk-testnet-v2\n"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zelk::miner
