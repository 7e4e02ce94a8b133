// The fake gateway's routes answer their records, refuse what matches no route as Go's mux
// does, record every request, and take scripted faults.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "testing/fakenet/fake_net.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;

// Calls the fake in process, with no socket between, so a test sees the status, content type and
// raw body as the handler made them. The request counts in Requests() like one passed to Handle()
// directly.
FakeReply Get(FakeNet& net, std::string target) {
  return net.Handle(Service::kGateway, {"GET", std::move(target), ""});
}

// json::parse throws on text that is not JSON, which fails the test. Tests of plain-text or
// malformed replies therefore look at `body` itself.
json Body(const FakeReply& r) { return json::parse(r.body); }

// googletest builds a new fixture for each test, so the edits, faults and recorded requests of one
// test do not reach the next.
class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net_.SetChainId("zelk-test-1");
    net_.SetParams({{"min_miner_stake", "500000000000000000000"},
                    {"min_miner_capacity_bytes", 300000000000},
                    {"reward_capacity_bytes_per_ost", 1000000000},
                    {"serving_stake_slack_bps", 1000}});
    // The address is in mixed case on purpose: the tests ask for it in lower case, and the miner
    // list must show it in lower case.
    net_.SetMiner("0xABcd000000000000000000000000000000000001",
                  {{"status", "active"}, {"stake_wei", "600000000000000000000"}});
    net_.SetRewards("0xabcd000000000000000000000000000000000001", {{"claimable_wei", "15"}});
    // The outer braces make a list with one challenge in it; the inner pairs are that challenge's
    // fields.
    net_.SetChallenges("cosmos1miner", {{{"challenge_id", "c1"}, {"deadline_unix", 99}}});
    net_.SetIntentPlan("intent_aa", {{"intent_id", "intent_aa"}, {"user", "cosmos1u"}});
    net_.SetRelayAddrs({"/ip4/1.2.3.4/tcp/4001/p2p/12D3KooW"});
  }
  FakeNet net_;
};

TEST_F(GatewayTest, RoutesAnswerTheirRecords) {
  struct Case {
    const char* target;
    // Compared as parsed JSON, so key order and spacing do not matter here; the next test checks
    // the exact text.
    json want;
  } cases[] = {
      {"/status",
       {{"chain_id", "zelk-test-1"},
        {"params",
         {{"min_miner_stake", "500000000000000000000"},
          {"min_miner_capacity_bytes", 300000000000},
          {"reward_capacity_bytes_per_ost", 1000000000},
          {"serving_stake_slack_bps", 1000}}}}},
      {"/params",
       {{"min_miner_stake", "500000000000000000000"},
        {"min_miner_capacity_bytes", 300000000000},
        {"reward_capacity_bytes_per_ost", 1000000000},
        {"serving_stake_slack_bps", 1000}}},
      {"/p2p/relay", {{"relay_addrs", {"/ip4/1.2.3.4/tcp/4001/p2p/12D3KooW"}}}},
      {"/miners/0xabcd000000000000000000000000000000000001",
       {{"status", "active"}, {"stake_wei", "600000000000000000000"}}},
      {"/miners",
       {{"miners",
         {{{"miner_address", "0xabcd000000000000000000000000000000000001"},
           {"status", "active"},
           {"stake_wei", "600000000000000000000"}}}}}},
      {"/miners/0xABCD000000000000000000000000000000000001/rewards", {{"claimable_wei", "15"}}},
      {"/challenges?pending=true&miner=cosmos1miner",
       {{"challenges", {{{"challenge_id", "c1"}, {"deadline_unix", 99}}}}}},
      {"/challenges?pending=true&miner=cosmos1other", {{"challenges", json::array()}}},
      {"/intents/intent_aa", {{"intent_id", "intent_aa"}, {"user", "cosmos1u"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    FakeReply r = Get(net_, c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "application/json");
    // The newline after the closing brace is what Go's json.Encoder writes after each value, and
    // parsing would not notice its absence.
    ASSERT_TRUE(r.body.ends_with("}\n")) << r.body;
    EXPECT_EQ(Body(r), c.want);
  }
}

TEST_F(GatewayTest, RepliesAreGoJsonWithSortedKeys) {
  net_.SetMiner("0x01", {{"z", 1}, {"a", "<&>"}});
  // The raw text is compared because parsing would hide both rules: "a" comes before "z" although
  // it was given second, and <, & and > are escaped as Go's encoder does by default.
  EXPECT_EQ(Get(net_, "/miners/0x01").body, "{\"a\":\"\\u003c\\u0026\\u003e\",\"z\":1}\n");
}

TEST_F(GatewayTest, AbsentRecordsAndUnknownRoutes) {
  // A known path asked with the wrong method gives 405. An absent record, an unknown path and
  // "/miners/" with its empty address give 404.
  struct Case {
    const char* method;
    const char* target;
    int status;
  } cases[] = {
      {"GET", "/miners/0xffff000000000000000000000000000000000000", 404},
      {"GET", "/miners/0xffff000000000000000000000000000000000000/rewards", 404},
      {"GET", "/intents/intent_zz", 404},
      {"GET", "/nope", 404},
      {"GET", "/miners/", 404},
      {"POST", "/status", 405},
      {"GET", "/tx/broadcast", 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    EXPECT_EQ(net_.Handle(Service::kGateway, {c.method, c.target, ""}).status, c.status);
  }
  // The removal must find the record under the lower-case address although SetUp stored it in
  // mixed case.
  net_.RemoveMiner("0xabcd000000000000000000000000000000000001");
  EXPECT_EQ(Get(net_, "/miners/0xabcd000000000000000000000000000000000001").status, 404);
  // A path without a route gets the plain text of Go's http.NotFound, newline included, and not a
  // JSON body.
  EXPECT_EQ(Get(net_, "/nope").body, "404 page not found\n");
}

TEST_F(GatewayTest, RequestsAreRecordedInOrder) {
  (void)Get(net_, "/status");
  (void)net_.Handle(Service::kGateway, {"POST", "/tx/broadcast", "{}"});
  (void)Get(net_, "/nope");
  // The request to "/nope" is expected here too: recording does not depend on whether a route
  // matched.
  auto seen = net_.Requests(Service::kGateway);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/status");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "{}");
  EXPECT_EQ(seen[2].target, "/nope");
  // Requests() with a service filters by it, and without one it covers every service, so the check
  // after the clearing is the wider one.
  EXPECT_TRUE(net_.Requests(Service::kChainRpc).empty());
  net_.ClearRequests();
  EXPECT_TRUE(net_.Requests().empty());
}

// A long run keeps only the newest requests: by count, and by the bytes of their bodies.
TEST(FakeNetRequestsTest, OnlyTheNewestRequestsAreKept) {
  struct Case {
    const char* name;
    // The bounds are the number of requests, then the sum of their body bytes.
    RequestWindow window;
    std::vector<size_t> bodies;  // the body sizes sent, in order
    std::vector<size_t> kept;    // the indexes of the requests kept
  };
  // With {100, 10} and four bodies of 4 bytes, the third brings the sum to 12 and pushes out
  // request 0, and the fourth pushes out request 1, leaving 8 bytes. The newest request stays even
  // when its body alone is over the bound, as with 30 bytes, but it goes as soon as another
  // arrives.
  const std::vector<Case> cases = {
      {"within both bounds", {5, 100}, {1, 2, 3}, {0, 1, 2}},
      {"past the count", {3, 1000}, {1, 1, 1, 1, 1}, {2, 3, 4}},
      {"past the bytes", {100, 10}, {4, 4, 4, 4}, {2, 3}},
      {"one body over the bytes", {100, 10}, {4, 30}, {1}},
      {"after a body over the bytes", {100, 10}, {30, 4}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNet net(c.window);
    for (size_t i = 0; i < c.bodies.size(); ++i) {
      (void)net.Handle(Service::kGateway,
                       {"POST", "/tx/broadcast?n=" + std::to_string(i), std::string(c.bodies[i], 'x')});
    }
    std::vector<size_t> kept;
    for (const RecordedRequest& r : net.Requests()) {
      // The number after "=" is the request's index in `bodies`, so the result shows which
      // requests were kept and in what order.
      kept.push_back(std::stoul(r.target.substr(r.target.find('=') + 1)));
    }
    EXPECT_EQ(kept, c.kept);
  }
  // Cleared, the window starts again from nothing.
  FakeNet net({100, 10});
  (void)net.Handle(Service::kGateway, {"POST", "/tx/broadcast", std::string(8, 'x')});
  net.ClearRequests();
  (void)net.Handle(Service::kGateway, {"POST", "/tx/broadcast", std::string(8, 'x')});
  EXPECT_EQ(net.Requests().size(), 1u);
  (void)net.Handle(Service::kGateway, {"POST", "/tx/broadcast", std::string(2, 'x')});
  // 8 + 2 is exactly the bound of 10, so both stay. A byte total left over from before the
  // clearing would push the 8-byte request out.
  EXPECT_EQ(net.Requests().size(), 2u);
}

TEST_F(GatewayTest, BroadcastRecordsTheTransactionAndAnswersItsHash) {
  const core::Bytes tx = {0x0a, 0x01, 0x02, 0xff};
  json body = {{"tx_bytes", core::Base64Encode(tx)}, {"signature", "sig"}, {"public_key", "pk"}};
  // The hash is the SHA-256 of the decoded transaction bytes, not of their base64 text, and it is
  // written in upper-case hex.
  std::string want_hash = core::HexEncode(core::Sha256(tx));
  // toupper is undefined for negative values, which a plain char may hold, so the character goes
  // through unsigned char first.
  for (char& c : want_hash) c = char(std::toupper(static_cast<unsigned char>(c)));

  // Bytes that are no transaction are refused as the chain refuses them, under their hash.
  FakeReply r = net_.Handle(Service::kGateway, {"POST", "/tx/broadcast", body.dump()});
  // A refused transaction still gets HTTP 200; the refusal is in the body's `code`, so a client
  // that looks only at the status would take it for accepted.
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Body(r), (json{{"code", 2}, {"log", "tx parse error"}, {"txhash", want_hash}}));
  // The refusal is also kept under the hash, so a later lookup of the result gives the same log.
  EXPECT_EQ(Body(Get(net_, "/txs/" + want_hash + "/result")), (json{{"log", "tx parse error"}}));
  auto sent = net_.Broadcasts();
  ASSERT_EQ(sent.size(), 1u);
  // The broadcast is recorded although it was refused, with its bytes already decoded from base64.
  EXPECT_EQ(sent[0].tx_bytes, tx);
  EXPECT_EQ(sent[0].signature, "sig");
  EXPECT_EQ(sent[0].public_key, "pk");

  // This answer carries no hash, and the reply must add the transaction's own to it.
  net_.SetBroadcastAnswer({{"code", 32}, {"raw_log", "account sequence mismatch"}});
  r = net_.Handle(Service::kGateway, {"POST", "/tx/broadcast", body.dump()});
  EXPECT_EQ(Body(r)["code"], 32);
  EXPECT_EQ(Body(r)["raw_log"], "account sequence mismatch");
  EXPECT_EQ(Body(r)["txhash"], want_hash);

  r = net_.Handle(Service::kGateway, {"POST", "/tx/broadcast", R"({"tx_bytes":"!!"})"});
  EXPECT_EQ(r.status, 400);
  // Text that is not base64 is turned away before it is recorded, so the count stays at the two
  // earlier broadcasts.
  EXPECT_EQ(net_.Broadcasts().size(), 2u);
  EXPECT_EQ(Get(net_, "/txs/UNKNOWN/result").status, 404);
}

TEST_F(GatewayTest, ScriptedBroadcastAnswersAreSpentInOrder) {
  net_.Edit([](FakeState& s) {
    // The first answer has no hash, so one is filled in and its log can be looked up under it. The
    // second brings its own, which must come back unchanged.
    s.gateway.broadcast_script = {json{{"code", 11}, {"log", "out of gas in location: txSize"}},
                                  json{{"code", 0}, {"txhash", "ABC"}}};
  });
  json body = {{"tx_bytes", core::Base64Encode(core::Bytes{1})}};
  FakeReply r = net_.Handle(Service::kGateway, {"POST", "/tx/broadcast", body.dump()});
  EXPECT_EQ(Body(r)["code"], 11);
  const std::string hash = Body(r)["txhash"].get<std::string>();
  EXPECT_EQ(Body(Get(net_, "/txs/" + hash + "/result"))["log"], "out of gas in location: txSize");
  r = net_.Handle(Service::kGateway, {"POST", "/tx/broadcast", body.dump()});
  EXPECT_EQ(Body(r), (json{{"code", 0}, {"txhash", "ABC"}}));
  // The script is spent: the next broadcast is checked, and these bytes do not decode.
  r = net_.Handle(Service::kGateway, {"POST", "/tx/broadcast", body.dump()});
  EXPECT_EQ(Body(r)["code"], 2);
}

TEST_F(GatewayTest, AccountsAndFeeMarket) {
  net_.Edit([](FakeState& s) {
    s.gateway.accounts["cosmos1abc"] = {{"account_number", "12"}, {"nonce", "3"}};
    // The key is in lower case and the request below uses upper case, so hex account addresses are
    // matched without regard to case, as miners are.
    s.gateway.accounts["0xabcd000000000000000000000000000000000001"] = {{"balance_wei", "5"}};
  });
  EXPECT_EQ(Body(Get(net_, "/accounts/cosmos1abc"))["nonce"], "3");
  EXPECT_EQ(Body(Get(net_, "/accounts/0xABCD000000000000000000000000000000000001"))["balance_wei"],
            "5");
  EXPECT_EQ(Get(net_, "/accounts/cosmos1zzz").status, 404);
  // Neither SetUp nor this test sets a fee, so these are the fake's defaults, the same amount for
  // the three fields.
  EXPECT_EQ(Body(Get(net_, "/fee-market")), (json{{"base_fee_wei", "47619047620"},
                                                  {"suggested_gas_price_wei", "47619047620"},
                                                  {"min_gas_price_wei", "47619047620"}}));
}

TEST_F(GatewayTest, FaultHitsItsTimesThenTheRouteAnswers) {
  // A fault is tied to the method and route pattern, not to one address, and `times` counts the
  // requests it may still hit.
  net_.Inject(Service::kGateway, "GET /miners/{addr}", {.http_status = 503, .body = "busy", .times = 2});
  const std::string miner = "/miners/0xabcd000000000000000000000000000000000001";
  EXPECT_EQ(Get(net_, miner).status, 503);
  // This request falls between the two hits and must not use one up: the next read of the miner is
  // still "busy", and only the one after it gets the record.
  EXPECT_EQ(Get(net_, miner + "/rewards").status, 200) << "another route is not hit";
  EXPECT_EQ(Get(net_, miner).body, "busy");
  FakeReply third = Get(net_, miner);
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(Body(third)["status"], "active");
}

TEST_F(GatewayTest, MalformedAndLastingFaults) {
  // Without `times` the fault has no count to run down, so it hits each request until
  // ClearFaults().
  net_.Inject(Service::kGateway, "GET /params", {.malformed = true});
  for (int i = 0; i < 3; ++i) {
    FakeReply r = Get(net_, "/params");
    // The status stays 200, so a client can notice this fault only by parsing the body.
    // json::accept reports that as a bool, where json::parse would throw.
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(json::accept(r.body));
  }
  net_.ClearFaults();
  EXPECT_TRUE(json::accept(Get(net_, "/params").body));
}

TEST_F(GatewayTest, DelayAloneKeepsTheAnswer) {
  // Only the delay is set, with no status, body or malformed flag, so the route's own answer must
  // follow the wait.
  net_.Inject(Service::kGateway, "GET /status",
              {.delay = std::chrono::milliseconds(60), .times = 1});
  const auto start = std::chrono::steady_clock::now();
  FakeReply r = Get(net_, "/status");
  // Only a lower bound is checked, since a busy machine may take longer. The steady clock keeps a
  // change of the system time from upsetting the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  EXPECT_EQ(Body(r)["chain_id"], "zelk-test-1");
}

}  // namespace
}  // namespace zelk::fakenet
