// The chain query client over a scripted node (an in-process http::Client): URLs, request ids,
// typed queries and their zero answers, the fee market's price, and the retrying lookups with
// their waits.
#include "cmd/zelk-miner/chain/chain_query_client.h"

#include <gtest/gtest.h>

#include "platform/core/outside_text.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/zelk-miner/chain/errors.h"
#include "cmd/zelk-miner/chain/query_paths.h"
#include "cmd/zelk-miner/chain/abci_query_wire.h"
#include "cmd/zelk-miner/chain/node_status.h"
#include "platform/core/base64.h"
#include "platform/http/curl_client.h"
#include "platform/http/errors.h"
#include "platform/http/tests/endless_body_server.h"
#include "platform/core/hex.h"
#include "proto/cosmos/bank/v1beta1/query.zpb.h"
#include "proto/cosmos/evm/feemarket/v1/query.zpb.h"

namespace zelk::miner {
namespace {

using std::chrono::milliseconds;

// A node that answers each request through `answer` and keeps what it was sent.
class ScriptedNode final : public http::Client {
 public:
  using Answer = std::function<core::Result<http::Response>(const http::Request&)>;
  explicit ScriptedNode(Answer answer) : answer_(std::move(answer)) {}

  // Ignores the cancel token, so a cancelled test still gets its answer here; any cancellation it
  // sees comes from the client's own wait.
  core::Result<http::Response> Do(const http::Request& request,
                                  const http::CancelToken&) override {
    {
      // The lock covers the record only and is released before the answer runs.
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(request);
    }
    // Parallel requests may run the answer at the same time. Answers that count their calls are
    // therefore used only in tests that query from one thread.
    return answer_(request);
  }

  // Returns a copy, so the caller can walk the list without holding the lock.
  std::vector<http::Request> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  Answer answer_;
  // Guards requests_ alone; answer_ is set once, in the constructor.
  std::mutex mu_;
  // In order of arrival, which is what lets tests with one thread index it.
  std::vector<http::Request> requests_;
};

http::Response Json200(const nlohmann::json& doc) { return {200, {}, doc.dump()}; }

// An ABCI answer with code 0 carrying `value`.
http::Response Value(const proto::Message& value) {
  return Json200({{"jsonrpc", "2.0"},
                  {"id", 1},
                  {"result", {{"response", {{"code", 0}, {"value",
                                             core::Base64Encode(value.Marshal().value())}}}}}});
}

// The body is not JSON, so a client that decoded before it looked at the status would fail with a
// different text.
http::Response Http(int status) { return {status, {}, "busy"}; }

// The path and request bytes of a posted query.
struct Posted {
  std::string path;
  core::Bytes data;
};
// Fits posted queries only: a GET has no JSON body, and the parse would throw.
Posted Read(const http::Request& r) {
  auto doc = nlohmann::json::parse(r.body);
  return {doc["params"]["path"], core::HexDecode(doc["params"]["data"].get<std::string>()).value()};
}

// Records the waits instead of sleeping.
struct WaitLog {
  // In milliseconds, one entry for each wait asked for, in order.
  std::vector<int64_t> waits;
  // The returned function keeps a pointer to this log, so the log must outlive the client's
  // lookups. It records the wait before it looks at the token, so a wait asked for with an ended
  // token is still logged.
  RetryWait Fn() {
    return [this](const http::CancelToken& cancel, milliseconds d) -> core::Status {
      waits.push_back(d.count());
      if (auto err = cancel.Err()) return core::Fail(*err);
      return {};
    };
  }
};

TEST(ChainQueryClientTest, UrlLosesBlanksAndTrailingSlashes) {
  auto node = std::make_shared<ScriptedNode>([](const http::Request& r) {
    // The status call is the only GET, so the method is enough to tell it from a query.
    if (r.method == "GET") return Json200({{"result", {{"node_info", {{"network", "zelk-x"}}}}}});
    return Value(storage::QueryParamsResponse());
  });
  // The slashes are at the end only once the trailing blank and line break are gone, so the blanks
  // have to be trimmed first.
  ChainQueryClient client("  http://node.test:26657// \n", node);
  EXPECT_EQ(client.Url(), "http://node.test:26657");
  http::CancelToken cancel;
  auto id = client.ChainId(cancel);
  ASSERT_TRUE(id.has_value()) << id.error().Text();
  EXPECT_EQ(*id, "zelk-x");
  ASSERT_TRUE(client.QueryParams(cancel).has_value());
  auto sent = node->Requests();
  ASSERT_EQ(sent.size(), 2u);
  // A slash left on the base would show here as a doubled one before "status".
  EXPECT_EQ(sent[0].url, "http://node.test:26657/status");
  EXPECT_EQ(sent[1].method, "POST");
  EXPECT_EQ(sent[1].url, "http://node.test:26657");
  EXPECT_EQ(sent[1].header.Get("Content-Type"), "application/json");
  EXPECT_EQ(Read(sent[1]).path, kStorageParamsPath);
  // The params request has no field set, and a protobuf message without set fields encodes to no
  // bytes at all.
  EXPECT_TRUE(Read(sent[1]).data.empty());
}

// A node's status answer is read no further than 1 MiB, not to the 8 MiB a query answer may
// take: past it the client hangs up on an endless body.
TEST(ChainQueryClientTest, StatusAnswerStopsAtItsCap) {
  // Blanks are legal before a JSON value, so nothing in the body itself is a reason to stop
  // reading. The last argument comes to 2 MiB, between the two caps.
  http::testing::EndlessBodyServer server(200, ' ', kMaxNodeStatusBytes + (1 << 20));
  // The chain client's own limits, with a time-out longer than the server's patience.
  auto http = std::make_shared<http::CurlClient>(http::ClientOptions{
      .timeout = std::chrono::minutes(2),
      .max_body_bytes = kMaxAbciAnswerBytes,
      .cut_body_at_limit = true,
  });
  ChainQueryClient client(server.Url(""), http);
  auto id = client.ChainId(http::CancelToken());
  ASSERT_FALSE(id.has_value());
  // Running into the cap is not a transport error: the client keeps what it has, and a run of
  // blanks without a value then fails to decode.
  EXPECT_TRUE(id.error().Text().starts_with("decode node status: ")) << id.error().Text();
  EXPECT_TRUE(server.ClientHungUp());
}

// Eight threads with 25 queries each share one client and one token, so the id counter is raced
// for 200 times.
TEST(ChainQueryClientTest, IdsCountFromOneAcrossThreads) {
  auto node = std::make_shared<ScriptedNode>(
      [](const http::Request&) { return Value(storage::QueryParamsResponse()); });
  ChainQueryClient client("http://n", node);
  http::CancelToken cancel;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(client.QueryParams(cancel).has_value());
    });
  }
  // All threads must be done before the requests are read, or the count could fall short.
  for (auto& t : threads) t.join();
  std::set<int64_t> ids;
  for (const auto& r : node->Requests()) ids.insert(nlohmann::json::parse(r.body)["id"].get<int64_t>());
  // With 200 different ids, a lowest of 1 and a highest of 200, each number in between was used
  // exactly once; a lost update would leave fewer.
  ASSERT_EQ(ids.size(), 200u);
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 200);
}

// The node builds each answer out of the fields it received, so the checks at the end prove that
// the arguments reached the request and that the answer was decoded.
TEST(ChainQueryClientTest, TypedQueriesSendTheirRequestFields) {
  auto node = std::make_shared<ScriptedNode>([](const http::Request& r) {
    Posted p = Read(r);
    if (p.path == kMiningRewardsPath) {
      storage::QueryMiningRewardsRequest req;
      EXPECT_TRUE(proto::UnmarshalFresh(req, p.data).has_value());
      storage::QueryMiningRewardsResponse resp;
      resp.Rewards.MinerAddress = req.MinerAddress;
      // Thirty digits, far beyond 64 bits, so the amount has to stay a big integer the whole way.
      resp.Rewards.Claimable = core::BigInt("123456789012345678901234567890");
      return Value(resp);
    }
    if (p.path == kBankBalancePath) {
      cosmos::bank::v1beta1::QueryBalanceRequest req;
      EXPECT_TRUE(proto::UnmarshalFresh(req, p.data).has_value());
      cosmos::bank::v1beta1::QueryBalanceResponse resp;
      // Any other address gets an answer with no balance at all, which the client must read as 0
      // and not as an error.
      if (req.Address == "rich") {
        auto& coin = resp.Balance.Emplace();
        coin.Denom = req.Denom;
        coin.Amount = core::BigInt(42);
      }
      return Value(resp);
    }
    if (p.path == kRepairTasksPath) {
      storage::QueryRepairTasksRequest req;
      EXPECT_TRUE(proto::UnmarshalFresh(req, p.data).has_value());
      storage::QueryRepairTasksResponse resp;
      // The sum shows that both numbers arrived: 20 + 5 gives 25.
      resp.Returned = req.Limit + req.Offset;
      // True only when the status was sent and the intent filter left empty.
      resp.Truncated = req.Status == "open" && req.IntentId.empty();
      return Value(resp);
    }
    if (p.path == kMinersPath) {
      storage::QueryMinersRequest req;
      EXPECT_TRUE(proto::UnmarshalFresh(req, p.data).has_value());
      storage::QueryMinersResponse resp;
      resp.Miners.resize(2);
      // Offset and limit land in separate entries, so swapped arguments would show: with limit 200
      // and offset 400 the first address ends in 400 and the second in 200.
      resp.Miners[0].MinerAddress = "cosmos1m" + std::to_string(req.Offset);
      resp.Miners[1].MinerAddress = "cosmos1m" + std::to_string(req.Limit);
      resp.Returned = 2;
      resp.Truncated = true;
      return Value(resp);
    }
    // Queries with no branch above end here; the miner lookup at the end of the test relies on it.
    return Http(404);
  });
  ChainQueryClient client("http://n", node);
  http::CancelToken cancel;
  auto claimable = client.MiningRewardsWei(cancel, "cosmos1miner");
  ASSERT_TRUE(claimable.has_value()) << claimable.error().Text();
  EXPECT_EQ(core::ToDecimal(*claimable), "123456789012345678901234567890");
  auto rich = client.BankBalanceWei(cancel, "rich", "aost");
  ASSERT_TRUE(rich.has_value());
  EXPECT_EQ(*rich, 42);
  auto poor = client.BankBalanceWei(cancel, "poor", "aost");
  ASSERT_TRUE(poor.has_value());
  EXPECT_EQ(*poor, 0);
  auto tasks = client.QueryRepairTasks(cancel, "open", 20, 5);
  ASSERT_TRUE(tasks.has_value());
  EXPECT_EQ(tasks->Returned, 25u);
  EXPECT_TRUE(tasks->Truncated);
  auto miners = client.QueryMiners(cancel, 200, 400);
  ASSERT_TRUE(miners.has_value()) << miners.error().Text();
  ASSERT_EQ(miners->Miners.size(), 2u);
  EXPECT_EQ(miners->Miners[0].MinerAddress, "cosmos1m400");
  EXPECT_EQ(miners->Miners[1].MinerAddress, "cosmos1m200");
  EXPECT_TRUE(miners->Truncated);
  auto other = client.QueryMiner(cancel, "m");
  ASSERT_FALSE(other.has_value());
  // The HTTP failure comes up as it is, without the "decode" context that an undecodable value
  // gets.
  EXPECT_EQ(other.error().Text(), "rpc HTTP 404");
}

// No bytes are a valid protobuf message with each field at its default, so the typed queries
// succeed with zero amounts.
TEST(ChainQueryClientTest, EmptyValueDecodesToZeroAnswers) {
  auto node = std::make_shared<ScriptedNode>([](const http::Request&) {
    return Json200({{"result", {{"response", {{"code", 0}, {"value", ""}}}}}});
  });
  ChainQueryClient client("http://n", node);
  http::CancelToken cancel;
  auto rewards = client.MiningRewardsWei(cancel, "m");
  ASSERT_TRUE(rewards.has_value());
  EXPECT_EQ(*rewards, 0);
  auto balance = client.BankBalanceWei(cancel, "a", "aost");
  ASSERT_TRUE(balance.has_value());
  EXPECT_EQ(*balance, 0);
  WaitLog log;
  ChainQueryClient retrying("http://n", node, log.Fn());
  // The intent lookup can't pass a default answer on as a real intent, so it turns the blank view
  // into a failure that names the id.
  auto intent = retrying.IntentForAuth(cancel, "intent_ab");
  ASSERT_FALSE(intent.has_value());
  EXPECT_EQ(intent.error().Text(), "intent intent_ab not found");
  EXPECT_TRUE(intent.error().Is(KindOf(ChainQueryReason::kIntentNotFound)));
  // Not found is a definite answer from the node, so the lookup gives up at once instead of
  // waiting to try again.
  EXPECT_TRUE(log.waits.empty());
}

TEST(ChainQueryClientTest, UndecodableValueIsWrappedWithTheQuerysText) {
  auto node = std::make_shared<ScriptedNode>([](const http::Request&) {
    // A length-delimited field 1 claiming 5 bytes with only 1 behind it.
    return Json200({{"result", {{"response", {{"code", 0},
                                              {"value", core::Base64Encode(core::Bytes{0x0a, 0x05, 0x01})}}}}}});
  });
  ChainQueryClient client("http://n", node);
  http::CancelToken cancel;
  // The same broken bytes are fed to two queries. Only the prefix differs, which shows that each
  // query names its own message.
  auto miner = client.QueryMiner(cancel, "m");
  ASSERT_FALSE(miner.has_value());
  EXPECT_TRUE(miner.error().Text().starts_with("decode miner response: ")) << miner.error().Text();
  auto key = client.QueryAgentKey(cancel, "a");
  ASSERT_FALSE(key.has_value());
  EXPECT_TRUE(key.error().Text().starts_with("decode agent key response: "));
}

// The price travels as an integer scaled by 10^18 and is cut to whole wei: 47500000000000000000 is
// 47.5 and gives 47. Half a wei gives 0 and is still a success, while a scaled 0 is an error, so
// the missing-price test has to look at the scaled number before the division. The last case is
// 2^64 wei, one more than a uint64_t can hold.
TEST(ChainQueryClientTest, MinGasPrice) {
  struct Case {
    const char* name;
    std::optional<std::string> scaled;  // min_gas_price times 10^18
    std::optional<uint64_t> want;
    std::string want_error;
  } cases[] = {
      {"half a wei", "500000000000000000", 0, ""},
      {"47.5 wei", "47500000000000000000", 47, ""},
      {"whole price", "47619047620000000000000000000", 47619047620, ""},
      {"zero", "0", std::nullopt, "fee-market params carry no minimum gas price"},
      {"absent", std::nullopt, std::nullopt, "fee-market params carry no minimum gas price"},
      {"negative", "-1000000000000000000", std::nullopt,
       "fee-market params carry no minimum gas price"},
      {"beyond 64 bits", "18446744073709551616000000000000000000", std::nullopt,
       "fee-market minimum gas price 18446744073709551616 wei/gas does not fit 64 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = std::make_shared<ScriptedNode>([&](const http::Request& r) {
      EXPECT_EQ(Read(r).path, kFeeMarketParamsPath);
      cosmos::evm::feemarket::v1::QueryParamsResponse resp;
      // Without a scaled price the field stays unset, which must read the same as an explicit
      // zero.
      if (c.scaled) resp.Params.MinGasPrice = core::BigInt(*c.scaled);
      return Value(resp);
    });
    ChainQueryClient client("http://n", node);
    http::CancelToken cancel;
    auto got = client.MinGasPriceWei(cancel);
    // A wanted 0 still counts as set, since the optional is tested for presence and not for its
    // value.
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want_error);
    }
  }
}

// An intent id as an uploader sent it reaches the error of an intent the chain does not hold at
// most a reason's length long: an id of a hundred thousand characters is shown cut, on one line.
TEST(ChainQueryClientTest, AnIntentIdNotFoundIsShownCut) {
  // A blank view makes the lookup fail as not found whatever the id, so the error text depends on
  // the id alone.
  auto node = std::make_shared<ScriptedNode>(
      [](const http::Request&) { return Value(storage::QueryIntentViewResponse{}); });
  ChainQueryClient client("http://n", node);
  http::CancelToken cancel;
  // The line break comes first, so the text below can start with "intent aaa" only if it was
  // removed.
  const std::string id = "\n" + std::string(100'000, 'a');
  auto intent = client.IntentForAuth(cancel, id);
  ASSERT_FALSE(intent.has_value());
  const std::string& text = intent.error().Text();
  EXPECT_TRUE(text.starts_with("intent aaa")) << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with("a… not found")) << text.substr(0, 80);
  // The fixed words, with nothing between their two spaces, are added to the bound, so the limit
  // applies to the id. It is counted in bytes, and the ellipsis alone takes three of them in
  // UTF-8.
  EXPECT_LE(text.size(), core::kOutsideReasonBytes + std::string("intent  not found").size());
  // Short ones are shown whole, as before.
  intent = client.IntentForAuth(cancel, "intent_ab");
  ASSERT_FALSE(intent.has_value());
  EXPECT_EQ(intent.error().Text(), "intent intent_ab not found");
}

// Three attempts have two waits between them and none after the last: 150 ms, then twice that.
TEST(ChainQueryClientTest, IntentLookupTriesThreeTimesWithGrowingWaits) {
  auto node = std::make_shared<ScriptedNode>([](const http::Request&) { return Http(503); });
  WaitLog log;
  ChainQueryClient client("http://n", node, log.Fn());
  http::CancelToken cancel;
  auto got = client.IntentForAuth(cancel, "intent_1");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "3 attempts: rpc HTTP 503");
  // The count of attempts is wrapped around the last failure, whose identity stays visible through
  // Is().
  EXPECT_TRUE(got.error().Is(KindOf(ChainQueryReason::kRpcHttpStatus)));
  EXPECT_EQ(node->Requests().size(), 3u);
  EXPECT_EQ(log.waits, (std::vector<int64_t>{150, 300}));
}

// An attempt the time-out ended is followed by a longer wait (1 s, then 2 s) than one the node
// answered with a failure (150 ms, then 300 ms): the node is most likely still at work on it.
TEST(ChainQueryClientTest, IntentLookupWaitsLongerAfterATimeOut) {
  struct Case {
    const char* name;
    std::vector<bool> timed_out;  // each attempt's failure: a time-out, or else a 503
    std::vector<int64_t> waits;
  };
  // The kind of the failure just seen picks the base, and the attempt number the factor. In the
  // second case the first failure is a time-out, 1000 x 1, and the second a 503, 150 x 2, so the
  // waits are 1000 and 300. The third failure has no wait, so its kind does not show.
  const Case cases[] = {
      {"time-outs", {true, true, true}, {1000, 2000}},
      {"a time-out, then 503s", {true, false, false}, {1000, 300}},
      {"a 503, then time-outs", {false, true, true}, {150, 2000}},
      {"503s", {false, false, false}, {150, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t attempt = 0;
    auto node = std::make_shared<ScriptedNode>(
        [&](const http::Request& r) -> core::Result<http::Response> {
          // Moves on with each request. The lists hold three entries, so a fourth attempt would
          // read past the end.
          if (!c.timed_out[attempt++]) return Http(503);
          // The time-out kind sits one level down, beneath the method and URL, so the client must
          // recognise it through the wrapping.
          return core::Fail(core::Error::Wrap(
              http::MethodOp(r.method) + " \"" + r.url + "\"",
              core::Error::OfKind(
                  http::kClientTimeout,
                  "context deadline exceeded (Client.Timeout exceeded while awaiting headers)")));
        });
    WaitLog log;
    ChainQueryClient client("http://n", node, log.Fn());
    http::CancelToken cancel;
    auto got = client.IntentForAuth(cancel, "intent_1");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Text().starts_with("3 attempts: ")) << got.error().Text();
    EXPECT_EQ(node->Requests().size(), 3u);
    EXPECT_EQ(log.waits, c.waits);
  }
}

TEST(ChainQueryClientTest, IntentLookupSucceedsOnALaterAttempt) {
  int calls = 0;
  auto node = std::make_shared<ScriptedNode>([&](const http::Request&) {
    // The first two calls fail and the third succeeds, so the lookup uses its last attempt and has
    // waited twice by then.
    if (++calls < 3) return Http(502);
    storage::QueryIntentViewResponse resp;
    resp.Intent.IntentId = "intent_ok";
    resp.Intent.User = "cosmos1user";
    return Value(resp);
  });
  WaitLog log;
  ChainQueryClient client("http://n", node, log.Fn());
  http::CancelToken cancel;
  auto got = client.IntentForAuth(cancel, "intent_ok");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->User, "cosmos1user");
  EXPECT_EQ(log.waits, (std::vector<int64_t>{150, 300}));
}

// No wait function is passed, so the client uses its real one. The node pays no heed to the token,
// so the first request is still answered with a 500, and the cancellation is noticed only in the
// wait that follows.
TEST(ChainQueryClientTest, EndedTokenStopsTheIntentWait) {
  auto node = std::make_shared<ScriptedNode>([](const http::Request&) { return Http(500); });
  http::CancelToken cancel;
  cancel.Cancel();
  ChainQueryClient client("http://n", node);
  auto got = client.QueryIntentWithRetry(cancel, "intent_1");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(http::kCanceled)) << got.error().Text();
  // A single request shows that the ended wait stops the loop; it does not merely shorten the
  // pause.
  EXPECT_EQ(node->Requests().size(), 1u);
}

TEST(ChainQueryClientTest, RealWaitEndsWithTheToken) {
  http::CancelToken cancel;
  auto deadline = cancel.WithTimeout(milliseconds(20));
  // The wait asks for a minute and the token allows 20 ms, so an ignored deadline would hang the
  // test for that minute.
  auto st = WaitOrCancel(deadline, milliseconds(60000));
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(http::kDeadlineExceeded));
  // The deadline belongs to the derived token. The parent has not ended, so a wait on it runs to
  // its end and succeeds.
  EXPECT_TRUE(WaitOrCancel(cancel, milliseconds(1)).has_value());
}

storage::QueryRepairTaskResponse Task(std::string status, std::string assignee) {
  storage::QueryRepairTaskResponse resp;
  resp.Task.Status = std::move(status);
  resp.Task.Assignee = std::move(assignee);
  return resp;
}

// The attempts give a refused task, a 500 and another refused task. Both the error and the
// response kept must come from the third, hence the assignee "cosmos1m3".
TEST(ChainQueryClientTest, RepairTaskLookupKeepsTheLastRefusedResponse) {
  int calls = 0;
  auto node = std::make_shared<ScriptedNode>([&](const http::Request& r) {
    storage::QueryRepairTaskRequest req;
    EXPECT_TRUE(proto::UnmarshalFresh(req, Read(r).data).has_value());
    EXPECT_EQ(req.TaskId, "repair_t");
    ++calls;
    // A failure in the middle does not end the lookup, nor does it change the waits, which are 1 s
    // and 2 s whether the attempt was refused or failed.
    if (calls == 2) return Http(500);
    return Value(Task("claimed", "cosmos1m" + std::to_string(calls)));
  });
  WaitLog log;
  ChainQueryClient client("http://n", node, log.Fn());
  http::CancelToken cancel;
  // The last argument decides whether a decoded response is good enough; one it refuses is kept
  // and the lookup tries again.
  auto got = client.QueryRepairTaskWithRetry(
      cancel, "repair_t", [](const auto& resp) { return resp.Task.Status == "open"; });
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->Text(), "3 attempts: task still \"claimed\" (assignee \"cosmos1m3\")");
  ASSERT_TRUE(got.response.has_value());
  EXPECT_EQ(got.response->Task.Assignee, "cosmos1m3");
  EXPECT_EQ(log.waits, (std::vector<int64_t>{1000, 2000}));
}

// Without a test the first response that decodes is accepted, whatever its status, so there is no
// wait.
TEST(ChainQueryClientTest, RepairTaskLookupAcceptsWithoutATest) {
  auto node = std::make_shared<ScriptedNode>(
      [](const http::Request&) { return Value(Task("claimed", "x")); });
  WaitLog log;
  ChainQueryClient client("http://n", node, log.Fn());
  http::CancelToken cancel;
  auto got = client.QueryRepairTaskWithRetry(cancel, "repair_t");
  EXPECT_FALSE(got.error.has_value());
  ASSERT_TRUE(got.response.has_value());
  EXPECT_EQ(got.response->Task.Status, "claimed");
  EXPECT_TRUE(log.waits.empty());
}

TEST(ChainQueryClientTest, RepairTaskWaitCutShortReturnsTheRefusedResponse) {
  auto node = std::make_shared<ScriptedNode>(
      [](const http::Request&) { return Value(Task("claimed", "y")); });
  http::CancelToken cancel;
  // Ends the token from inside the wait, as if the caller had cancelled while the client was
  // pausing, and returns the token's own error.
  ChainQueryClient client("http://n", node, [&](const http::CancelToken&, milliseconds) {
    cancel.Cancel();
    return core::Status(core::Fail(*cancel.Err()));
  });
  auto got = client.QueryRepairTaskWithRetry(cancel, "repair_t",
                                             [](const auto&) { return false; });
  ASSERT_TRUE(got.error.has_value());
  // The cancellation is reported rather than the "task still" failure, because the lookup ended
  // before its attempts were used up.
  EXPECT_TRUE(got.error->Is(http::kCanceled));
  // Error and response are both set here, so a caller must check the error first and can't take a
  // response as a sign of success.
  ASSERT_TRUE(got.response.has_value());
  EXPECT_EQ(got.response->Task.Assignee, "y");
}

}  // namespace
}  // namespace zelk::miner
