// The miner's transaction client against the fake gateway and node (in process, no sockets), with the
// clock and every wait injected: a wait moves the clock on by its duration.
#include "cmd/zelk-miner/txclient/http_tx_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/testing/hostile_texts.h"
#include "platform/http/cancel_token.h"
#include "platform/proto/message.h"
#include "proto/cosmos/tx/v1beta1/tx.zpb.h"
#include "testing/fakenet/in_process_client.h"

namespace zelk::miner {
namespace {

using fakenet::FakeNet;
using fakenet::FakeState;
using fakenet::Service;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace txpb = cosmos::tx::v1beta1;

constexpr std::string_view kKeyHex =
    "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// Moves the clock on by `per_broadcast` at each broadcast, as a slow gateway would.
class SlowClient final : public http::Client {
 public:
  SlowClient(std::shared_ptr<http::Client> inner, std::chrono::steady_clock::time_point& now)
      : inner_(std::move(inner)), now_(now) {}
  core::Result<http::Response> Do(const http::Request& r, const http::CancelToken& c) override {
    if (r.method == "POST") {
      now_ += per_broadcast;
      broadcast_ = true;
    }
    if (fail_account_reads_after_broadcast && broadcast_ &&
        r.url.find("/accounts/") != std::string::npos) {
      return core::Fail("connection timed out");
    }
    return inner_->Do(r, c);
  }
  std::chrono::nanoseconds per_broadcast{0};
  // Account reads after the first broadcast fail (a node or gateway falling behind).
  bool fail_account_reads_after_broadcast = false;

 private:
  std::shared_ptr<http::Client> inner_;
  std::chrono::steady_clock::time_point& now_;
  bool broadcast_ = false;
};

class HttpTxClientTest : public ::testing::Test {
 protected:
  HttpTxClientTest() {
    http_ = std::make_shared<SlowClient>(std::make_shared<fakenet::InProcessClient>(net_), now_);
  }

  std::unique_ptr<HttpTxClient> NewClient(std::string chain_id = "zelk-testnet-v2",
                                          std::string_view key = kKeyHex) {
    return ClientOver(http_, std::string(fakenet::kInProcessGatewayUrl) + "//",
                      std::move(chain_id), key);
  }
  // A client of `gateway` over `http`, on the test's clock, its waits and log lines recorded.
  std::unique_ptr<HttpTxClient> ClientOver(std::shared_ptr<http::Client> http,
                                           std::string_view gateway,
                                           std::string chain_id = "zelk-testnet-v2",
                                           std::string_view key = kKeyHex) {
    TxClientEnv env;
    env.http = std::move(http);
    env.log = [this](std::string_view line) { logs_.emplace_back(line); };
    env.now = [this] { return now_; };
    env.wait = [this](const http::CancelToken&, milliseconds d) -> core::Status {
      waits_.push_back(d);
      now_ += d;
      return {};
    };
    auto c = HttpTxClient::New(gateway, key, std::move(chain_id), "wei", 2'000'000, std::move(env));
    EXPECT_TRUE(c.has_value());
    return c ? std::move(*c) : nullptr;
  }

  // The gateway's account record of the client's address.
  void OpenAccount(const HttpTxClient& c, uint64_t number, uint64_t nonce) {
    net_.Edit([&](FakeState& s) {
      s.gateway.accounts[c.Address()] = {{"account_number", std::to_string(number)},
                                         {"nonce", std::to_string(nonce)}};
    });
  }
  std::string Nonce(const HttpTxClient& c) {
    return net_.Edit([&](FakeState& s) { return s.gateway.accounts[c.Address()]["nonce"]; });
  }
  void Script(std::vector<json> answers) {
    net_.Edit([&](FakeState& s) {
      for (auto& a : answers) s.gateway.broadcast_script.push_back(std::move(a));
    });
  }
  // The auth info of each broadcast.
  std::vector<txpb::AuthInfo> BroadcastAuthInfos() {
    std::vector<txpb::AuthInfo> out;
    for (const auto& b : net_.Broadcasts()) {
      txpb::TxRaw raw;
      EXPECT_TRUE(proto::UnmarshalFresh(raw, b.tx_bytes).has_value());
      out.emplace_back();
      EXPECT_TRUE(proto::UnmarshalFresh(out.back(), raw.AuthInfoBytes).has_value());
    }
    return out;
  }
  bool Logged(std::string_view line) const {
    return std::find(logs_.begin(), logs_.end(), line) != logs_.end();
  }

  static std::vector<TxMessage> OneMessage() {
    return {{"/zelk.storage.MsgRegisterMiner", {0x0a, 0x03, 'a', 'b', 'c'}}};
  }

  FakeNet net_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::shared_ptr<SlowClient> http_;
  std::vector<std::string> logs_;
  std::vector<milliseconds> waits_;
  http::CancelToken token_;
};

TEST_F(HttpTxClientTest, KeyTexts) {
  const std::string digits(kKeyHex);
  struct Case {
    const char* name;
    std::string key;
    bool ok;
  } cases[] = {
      {"64 digits", digits, true},
      {"0x and 64 digits", "0x" + digits, true},
      {"0X and 64 digits", "0X" + digits, false},
      {"62 digits", digits.substr(0, 62), false},
      {"66 digits", digits + "ab", false},
      {"two prefixes", "0x0x" + digits, false},
      {"not hex", std::string(63, 'a') + "g", false},
      {"zero is no key", std::string(64, '0'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TxClientEnv env;
    env.http = http_;
    auto client = HttpTxClient::New("http://g", c.key, "x", "wei", 1, std::move(env));
    EXPECT_EQ(client.has_value(), c.ok);
    if (!client) {
      EXPECT_EQ(client.error().Text(), "miner key must be 32-byte hex");
    }
  }
}

TEST_F(HttpTxClientTest, SignsBroadcastsAndSeesTheTransactionIncluded) {
  auto c = NewClient();
  OpenAccount(*c, 7, 3);
  auto got = c->Submit(token_, OneMessage());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(got->inclusion_confirmed);
  EXPECT_EQ(Nonce(*c), "4") << "the fake took the signature and included the transaction";

  auto sent = net_.Broadcasts();
  ASSERT_EQ(sent.size(), 1u);
  // The hash the gateway reported (the fake's: the upper-case SHA-256 of tx_bytes).
  std::string reported = core::HexEncode(core::Sha256(sent[0].tx_bytes));
  std::transform(reported.begin(), reported.end(), reported.begin(), ::toupper);
  EXPECT_EQ(got->hash, reported);
  txpb::TxRaw raw;
  ASSERT_TRUE(proto::UnmarshalFresh(raw, sent[0].tx_bytes).has_value());
  ASSERT_EQ(raw.Signatures.size(), 1u);
  EXPECT_TRUE(raw.Signatures[0].empty()) << "tx_bytes carries one empty signature";
  EXPECT_EQ(core::Base64DecodeStrict(sent[0].signature)->size(), 65u);
  const auto pub = eth::PrivateKey::FromHex(kKeyHex)->ToPublicKey().Compressed();
  EXPECT_EQ(sent[0].public_key, core::Base64Encode(pub));
  auto auth = BroadcastAuthInfos();
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0].SignerInfos[0].Sequence, 3u);
  EXPECT_EQ(auth[0].Fee->GasLimit, 2'000'000u);
  EXPECT_EQ(core::ToDecimal(*auth[0].Fee->Amount[0].Amount), "95238095240000000");
  EXPECT_TRUE(waits_.empty());
  // The request went to the gateway without the trailing slashes.
  for (const auto& r : net_.Requests(Service::kGateway)) EXPECT_FALSE(r.target.starts_with("//"));
}

TEST_F(HttpTxClientTest, AWronglySignedTransactionIsRefusedAndNotRetried) {
  auto c = NewClient("another-chain");  // signs a sign document the chain does not check
  OpenAccount(*c, 7, 3);
  auto got = c->Submit(token_, OneMessage());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(kBroadcastRejected));
  EXPECT_TRUE(got.error().Text().starts_with("broadcast rejected (tx="));
  EXPECT_TRUE(got.error().Text().ends_with(" code=4): signature verification failed"));
  EXPECT_EQ(net_.Broadcasts().size(), 1u);
  EXPECT_EQ(Nonce(*c), "3");
}

TEST_F(HttpTxClientTest, GatewayGasPriceUnderTheCeiling) {
  struct Case {
    const char* name;
    std::string base_fee;
    uint64_t want;
    bool ceiling_logged;
  } cases[] = {
      {"above the ceiling", "2000000000000.7", 1'000'000'000'000, true},
      {"below the ceiling", "50000000000.9", 50'000'000'000, false},
      {"zero leaves the price", "0", kInitialGasPrice, false},
      {"no leading digits leaves the price", "x5", kInitialGasPrice, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    net_.Edit([&](FakeState& s) { s.gateway.fee_market = {{"base_fee_wei", c.base_fee}}; });
    auto client = NewClient();
    client->SetMaxGasPrice(1'000'000'000'000);
    client->RefreshGasPrice(token_);
    EXPECT_EQ(client->GasPrice(), c.want);
    EXPECT_EQ(Logged("gas price 2000000000000 wei/gas exceeds -max-gas-price 1000000000000; "
                     "using 1000000000000 (transactions priced below the chain minimum will be "
                     "rejected)"),
              c.ceiling_logged);
  }
  net_.Inject(Service::kGateway, "GET /fee-market", {.http_status = 503, .body = "busy"});
  auto client = NewClient();
  client->RefreshGasPrice(token_);
  EXPECT_EQ(client->GasPrice(), kInitialGasPrice);
}

TEST_F(HttpTxClientTest, ProofBatchGasAndItsEscalation) {
  std::vector<TxMessage> batch(9, TxMessage{"/zelk.storage.MsgSubmitProof", core::Bytes(300, 1)});
  EXPECT_EQ(ProofBatchGas(batch), 1'697'200u);
  EXPECT_EQ(ProofBatchGas(std::vector<TxMessage>(200, batch[0])), kMaxBatchGas);

  auto c = NewClient();
  OpenAccount(*c, 1, 0);
  const json oog = {{"code", 11}, {"log", "out of gas in location: WritePerByte"}};
  Script({oog, oog, oog});
  auto got = c->SubmitMaybeFree(token_, ProofBatchGas(batch), false, batch);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Text().ends_with("code=11): out of gas in location: WritePerByte"));
  std::vector<uint64_t> limits;
  for (const auto& a : BroadcastAuthInfos()) limits.push_back(a.Fee->GasLimit);
  EXPECT_EQ(limits, (std::vector<uint64_t>{1'697'200, 3'394'400, 6'788'800}));
  EXPECT_TRUE(Logged("batch ran out of gas at limit 1697200; retrying with 3394400"));
  EXPECT_TRUE(Logged("batch ran out of gas at limit 3394400; retrying with 6788800"));

  // Without a given gas limit an out-of-gas refusal ends the submission at once.
  net_.Edit([](FakeState& s) { s.gateway.broadcasts.clear(); });
  Script({oog});
  got = c->Submit(token_, OneMessage());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(net_.Broadcasts().size(), 1u);
}

TEST_F(HttpTxClientTest, TwoSequenceMismatchesCoolEverySubmissionDown) {
  auto c = NewClient();
  OpenAccount(*c, 1, 5);
  const json mismatch = {{"code", 32}, {"log", "account sequence mismatch"}};
  Script({mismatch, mismatch});
  auto got = c->Submit(token_, OneMessage());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(net_.Broadcasts().size(), 2u);
  EXPECT_TRUE(Logged("sequence mismatch twice; backing off for 4m0s so the pool can drain"));

  now_ += seconds(10);
  for (bool fee_free : {false, true}) {
    SCOPED_TRACE(fee_free);
    got = c->SubmitMaybeFree(token_, 500'000, fee_free, OneMessage());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "cooling down after a sequence mismatch: 3m50s left");
    EXPECT_TRUE(got.error().Is(kSubmitCoolingDown));
  }
  EXPECT_EQ(net_.Broadcasts().size(), 2u);
  now_ += seconds(230);
  got = c->Submit(token_, OneMessage());
  EXPECT_TRUE(got.has_value()) << got.error().Text();
}

TEST_F(HttpTxClientTest, PassingFaultsAreRetriedWithTheBackOff) {
  auto c = NewClient();
  OpenAccount(*c, 1, 0);
  net_.Inject(Service::kGateway, "POST /tx/broadcast",
              {.http_status = 502, .body = "bad gateway", .times = 5});
  auto got = c->Submit(token_, OneMessage());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(got->inclusion_confirmed);
  EXPECT_EQ(waits_, (std::vector<milliseconds>{seconds(1), seconds(2), seconds(4), seconds(8),
                                               seconds(16)}));
  EXPECT_TRUE(Logged("tx attempt 5 failed: broadcast: HTTP 502: bad gateway"));

  net_.Inject(Service::kGateway, "POST /tx/broadcast",
              {.http_status = 400, .body = " bad request body\n", .times = 1});
  waits_.clear();
  got = c->Submit(token_, OneMessage());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "broadcast: HTTP 400: bad request body");
  EXPECT_TRUE(waits_.empty());
}

// What the gateway says reaches the client's errors and log lines on one line and bounded: the
// body of a refused broadcast, and the chain's log of a refused transaction.
TEST_F(HttpTxClientTest, TheGatewaysWordsReachErrorsOnOneLineAndBounded) {
  auto c = NewClient();
  OpenAccount(*c, 1, 0);
  for (const auto& h : core::testing::HostileTexts()) {
    SCOPED_TRACE(h.name);
    net_.Inject(Service::kGateway, "POST /tx/broadcast",
                {.http_status = 400, .body = h.text, .times = 1});
    auto got = c->Submit(token_, OneMessage());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "broadcast: HTTP 400: " + h.shown);
  }
  auto wrong = NewClient("another-chain");  // each broadcast refused, its log then read
  for (const auto& h : core::testing::HostileTexts()) {
    if (!h.in_json) continue;
    SCOPED_TRACE(h.name);
    net_.Inject(Service::kGateway, "GET /txs/{hash}/result",
                {.http_status = 200, .body = json{{"log", h.text}}.dump(), .times = 1});
    auto got = wrong->Submit(token_, OneMessage());
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(kBroadcastRejected));
    EXPECT_TRUE(got.error().Text().ends_with(" code=4): " + h.shown)) << got.error().Text();
  }
}

TEST_F(HttpTxClientTest, TheRetryBudgetEndsASlowSubmission) {
  auto c = NewClient();
  OpenAccount(*c, 1, 0);
  http_->per_broadcast = seconds(15);
  net_.Inject(Service::kGateway, "POST /tx/broadcast", {.http_status = 503, .body = "busy"});
  auto got = c->Submit(token_, OneMessage());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "broadcast: HTTP 503: busy");
  // A gateway failing with 5xx may have passed the transaction on: the same bytes go again.
  EXPECT_EQ(net_.Requests(Service::kGateway).size(), 6u) << "1 account read, 5 broadcasts";
  std::vector<std::string> bodies;
  for (const auto& r : net_.Requests(Service::kGateway)) {
    if (r.method == "POST") bodies.push_back(r.body);
  }
  EXPECT_EQ(bodies, std::vector<std::string>(5, bodies.at(0)));
  EXPECT_TRUE(Logged("tx retry budget 1m30s exhausted after 5 attempt(s); giving up this round"));
}

// A duplicate the gateway has seen, and a transaction whose inclusion is not seen in 20 s, are
// handed back as submissions, never as confirmed inclusions.
TEST_F(HttpTxClientTest, UnconfirmedSubmissionsAreReportedAsSuch) {
  auto c = NewClient();
  OpenAccount(*c, 1, 0);
  net_.Inject(Service::kGateway, "POST /tx/broadcast",
              {.http_status = 409, .body = "tx already seen in mempool", .times = 1});
  auto got = c->Submit(token_, OneMessage());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_FALSE(got->inclusion_confirmed);
  // The hash is the local one: SHA-256 of the signed TxRaw (the broadcast's request carries
  // the transaction with an empty signature and the signature apart).
  std::optional<json> sent;
  for (const auto& r : net_.Requests(Service::kGateway)) {
    if (r.method == "POST") sent = json::parse(r.body);
  }
  ASSERT_TRUE(sent.has_value());
  txpb::TxRaw raw;
  ASSERT_TRUE(
      proto::UnmarshalFresh(raw, *core::Base64DecodeStrict((*sent)["tx_bytes"].get<std::string>()))
          .has_value());
  raw.Signatures = {*core::Base64DecodeStrict((*sent)["signature"].get<std::string>())};
  std::string want = core::HexEncode(core::Sha256(*raw.Marshal()));
  std::transform(want.begin(), want.end(), want.begin(), ::toupper);
  EXPECT_EQ(got->hash, want);
  EXPECT_TRUE(Logged("tx " + want + " submitted, inclusion not confirmed"));

  logs_.clear();
  net_.Edit([](FakeState& s) { s.gateway.include_broadcasts = false; });
  got = c->Submit(token_, OneMessage());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_FALSE(got->inclusion_confirmed);
  // Polls every half second over the 20 s window.
  EXPECT_EQ(waits_, std::vector<milliseconds>(40, milliseconds(500)));
  EXPECT_TRUE(Logged("tx not included within the wait window; next submission may race it"));
  EXPECT_TRUE(Logged("tx " + got->hash + " submitted, inclusion not confirmed"));
}

// While the account cannot be read the inclusion polls back off (1, 2, then 4 s apart) within
// the same window, instead of asking a failing node twice a second.
TEST_F(HttpTxClientTest, TheInclusionPollsBackOffWhileTheAccountCannotBeRead) {
  auto c = NewClient();
  OpenAccount(*c, 1, 0);
  net_.Edit([](FakeState& s) { s.gateway.include_broadcasts = false; });
  http_->fail_account_reads_after_broadcast = true;
  auto got = c->Submit(token_, OneMessage());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_FALSE(got->inclusion_confirmed);
  EXPECT_EQ(waits_, (std::vector<milliseconds>{seconds(1), seconds(2), seconds(4), seconds(4),
                                                seconds(4), seconds(4), seconds(1)}));
  EXPECT_TRUE(Logged("tx not included within the wait window; next submission may race it"));
}

// A time to land by far off (the chain's default proof deadline is five minutes) keeps the
// usual inclusion window and retry budget: the submission does not hold every later one longer.
TEST_F(HttpTxClientTest, AFarTimeToLandByKeepsTheUsualWindowAndBudget) {
  auto c = NewClient();
  OpenAccount(*c, 1, 0);
  net_.Edit([](FakeState& s) { s.gateway.include_broadcasts = false; });
  const auto far = [this] { return SubmitTerms{.land_by = now_ + std::chrono::minutes(5)}; };
  auto got = c->SubmitWithTerms(token_, 0, false, OneMessage(), far());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_FALSE(got->inclusion_confirmed);
  EXPECT_EQ(waits_, std::vector<milliseconds>(40, milliseconds(500)));

  net_.Edit([](FakeState& s) { s.gateway.include_broadcasts = true; });
  http_->per_broadcast = seconds(15);
  net_.Inject(Service::kGateway, "POST /tx/broadcast", {.http_status = 503, .body = "busy"});
  const auto start = now_;
  got = c->SubmitWithTerms(token_, 0, false, OneMessage(), far());
  ASSERT_FALSE(got.has_value());
  EXPECT_LE(now_ - start, seconds(90) + seconds(15));
}

// A transaction the block ran but whose ante it refused (a fee waiver the block's own check
// turned down) leaves the sequence where it was: the gateway's result naming its block ends the
// wait at once instead of after the whole window.
TEST_F(HttpTxClientTest, AResultWithItsBlockEndsTheInclusionWait) {
  auto c = NewClient();
  OpenAccount(*c, 1, 0);
  net_.Edit([](FakeState& s) { s.gateway.include_broadcasts = false; });
  net_.Inject(Service::kGateway, "GET /txs/{hash}/result",
              {.http_status = 200,
               .body = R"({"code": 13, "log": "insufficient fee", "height": "41"})",
               .times = 1});
  auto got = c->Submit(token_, OneMessage());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(got->inclusion_confirmed);
  EXPECT_TRUE(waits_.empty());
  EXPECT_FALSE(Logged("tx not included within the wait window; next submission may race it"));

  // A result without a block (the gateway's refusal record) does not end it.
  net_.Inject(Service::kGateway, "GET /txs/{hash}/result",
              {.http_status = 200, .body = R"({"log": "refused"})", .times = 40});
  got = c->Submit(token_, OneMessage());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_FALSE(got->inclusion_confirmed);
  EXPECT_EQ(waits_.size(), 40u);
}

// A transaction taken into the pool is found there; once the pool let it go without a block it
// is gone; its block's result tells landed from failed; a gateway that cannot tell whether its
// pool holds it (no such route, no flag) is an error, never taken for gone.
TEST_F(HttpTxClientTest, ATransactionIsLocatedInThePoolInItsBlockOrGone) {
  auto c = NewClient();
  OpenAccount(*c, 1, 0);
  net_.Edit([](FakeState& s) { s.gateway.include_broadcasts = false; });
  const SubmitTerms taken_only{.await_inclusion = false};
  auto got = c->SubmitWithTerms(token_, 0, false, OneMessage(), taken_only);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  auto where = c->Locate(token_, got->hash);
  ASSERT_TRUE(where.has_value()) << where.error().Text();
  EXPECT_EQ(*where, TxWhereabouts::kInPool);

  net_.Edit([&](FakeState& s) { s.gateway.pool.erase(got->hash); });
  where = c->Locate(token_, got->hash);
  ASSERT_TRUE(where.has_value()) << where.error().Text();
  EXPECT_EQ(*where, TxWhereabouts::kGone);

  struct Case {
    const char* name;
    int pool_status;
    const char* pool_body;
    int result_status;
    const char* result_body;
    std::optional<TxWhereabouts> want;  // none: an error
  } cases[] = {
      {"landed", 200, R"({"in_mempool": false})", 200, R"({"code": 0, "log": "", "height": "9"})",
       TxWhereabouts::kLanded},
      {"failed in its block", 200, R"({"in_mempool": false})", 200,
       R"({"code": 13, "log": "insufficient fee", "height": 9})", TxWhereabouts::kFailedInBlock},
      {"a refusal kept without a block", 200, R"({"in_mempool": false})", 200,
       R"({"code": 5, "log": "insufficient funds"})", TxWhereabouts::kGone},
      {"no pool route", 404, R"({"error": "not found"})", 404, "{}", std::nullopt},
      {"no flag", 200, R"({"txhash": "AB"})", 404, "{}", std::nullopt},
      {"the result unreadable", 200, R"({"in_mempool": false})", 503, "busy", std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    net_.Inject(Service::kGateway, "GET /mempool/txs/{hash}",
                {.http_status = k.pool_status, .body = k.pool_body, .times = 1});
    net_.Inject(Service::kGateway, "GET /txs/{hash}/result",
                {.http_status = k.result_status, .body = k.result_body, .times = 1});
    where = c->Locate(token_, got->hash);
    net_.ClearFaults();
    if (!k.want) {
      EXPECT_FALSE(where.has_value());
      continue;
    }
    ASSERT_TRUE(where.has_value()) << where.error().Text();
    EXPECT_EQ(*where, *k.want);
  }
}

TEST_F(HttpTxClientTest, AccountLookupFailures) {
  auto c = NewClient();
  auto st = c->ReadAccountState(token_);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "account lookup: 404 Not Found");
  auto got = c->Submit(token_, OneMessage());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "account lookup: 404 Not Found");
  EXPECT_TRUE(net_.Broadcasts().empty());
}

// A gateway in front of a chain node with a pool, as the chain's own behaves: a transaction
// must carry the account's sequence plus its transactions already waiting; the same bytes again
// are "tx already in mempool" (code 19) while the pool, or the blocks it remembers, hold them; a
// block every second of the test's clock takes every waiting transaction. The next broadcasts
// may be made to stall: the clock moves on by the stall and the client gets the transport's
// time-out, the transaction taken into the pool or not.
class PoolGateway final : public http::Client {
 public:
  struct Stall {
    milliseconds length;
    bool taken;  // the node took the transaction before the answer was lost
    bool unanswered = false;  // no answer until the request's own end, whatever `length` says
  };

  explicit PoolGateway(std::chrono::steady_clock::time_point& now) : now_(now), block_at_(now) {}

  core::Result<http::Response> Do(const http::Request& r, const http::CancelToken& c) override {
    Blocks();
    if (r.method == "POST" && r.url.ends_with("/tx/broadcast")) return Broadcast(r.body, c);
    if (r.url.find("/accounts/") != std::string::npos) {
      if (account_stall.count() > 0) {
        now_ += account_stall;
        return core::Fail("Get \"" + r.url + "\": context deadline exceeded");
      }
      return Json(200, {{"account_number", "7"}, {"nonce", std::to_string(committed)}});
    }
    if (const size_t at = r.url.find("/txs/"); at != std::string::npos) {
      const std::string hash = r.url.substr(at + 5, r.url.rfind("/result") - at - 5);
      if (auto it = heights_.find(hash); it != heights_.end()) {
        return Json(200, {{"log", ""}, {"height", std::to_string(it->second)}});
      }
      return Json(404, {{"error", "tx not found"}});
    }
    return Json(404, {{"error", "no route"}});
  }

  std::deque<Stall> stalls;
  milliseconds account_stall{0};
  bool forget_included = false;  // the pool's cache lets included transactions go
  uint64_t committed = 3;
  std::vector<std::string> bodies;  // every broadcast's request body
  std::vector<uint64_t> included;   // the sequences of the transactions blocks ran, in order

 private:
  static http::Response Json(int status, const json& body) {
    return http::Response{.status = status, .body = body.dump()};
  }
  void Blocks() {
    while (now_ - block_at_ >= seconds(1)) {
      block_at_ += seconds(1);
      ++height_;
      for (const auto& [hash, sequence] : pool_) {
        heights_[hash] = height_;
        included.push_back(sequence);
        ++committed;
      }
      pool_.clear();
    }
  }
  core::Result<http::Response> Broadcast(const std::string& body, const http::CancelToken& c) {
    bodies.push_back(body);
    const json doc = json::parse(body);
    const auto tx = *core::Base64DecodeStrict(doc["tx_bytes"].get<std::string>());
    txpb::TxRaw raw;
    txpb::AuthInfo auth;
    EXPECT_TRUE(proto::UnmarshalFresh(raw, tx).has_value());
    EXPECT_TRUE(proto::UnmarshalFresh(auth, raw.AuthInfoBytes).has_value());
    const uint64_t sequence = auth.SignerInfos.at(0).Sequence;
    const std::string hash = TxHashHex(tx);
    std::optional<Stall> stall;
    if (!stalls.empty()) {
      stall = stalls.front();
      stalls.pop_front();
    }
    json answer = {{"txhash", hash}, {"code", 0}};
    if (!stall || stall->taken) {
      const bool held = std::any_of(pool_.begin(), pool_.end(),
                                    [&](const auto& w) { return w.first == hash; }) ||
                        (heights_.contains(hash) && !forget_included);
      const uint64_t expected = committed + pool_.size();
      if (held) {
        answer = {{"txhash", hash}, {"code", 19}};
      } else if (sequence != expected) {
        answer = {{"txhash", hash}, {"code", 32}};
      } else {
        pool_.emplace_back(hash, sequence);
      }
    }
    if (stall && stall->unanswered) {
      // The request's end is on the steady clock: the test's clock moves on by what is left.
      const auto end = c.Deadline();
      EXPECT_TRUE(end.has_value()) << "a request without an end waits for ever";
      if (end) {
        now_ += std::chrono::ceil<milliseconds>(
            std::max(*end - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{}));
      }
      return core::Fail(core::Error::Wrap("Post \"http://gw/tx/broadcast\"",
                                          http::DeadlineExceededError()));
    }
    if (stall) {
      now_ += stall->length;
      return core::Fail("Post \"http://gw/tx/broadcast\": context deadline exceeded (Client.Timeout "
                        "exceeded while awaiting headers)");
    }
    return Json(200, answer);
  }

  std::chrono::steady_clock::time_point& now_;
  std::chrono::steady_clock::time_point block_at_;
  int64_t height_ = 100;
  std::vector<std::pair<std::string, uint64_t>> pool_;
  std::map<std::string, int64_t> heights_;
};

class PoolTxClientTest : public HttpTxClientTest {
 protected:
  PoolTxClientTest() : pool_(std::make_shared<PoolGateway>(now_)) {}

  std::unique_ptr<HttpTxClient> PoolClient() { return ClientOver(pool_, "http://gw"); }

  std::shared_ptr<PoolGateway> pool_;
};

// A broadcast whose answer was lost after the node took it goes again as the same signed bytes:
// the pool holding them counts as taken, and when the pool let the landed transaction go, its
// block found by hash does; neither signs the sequence anew (a second transaction of the same
// messages, or a mismatch).
TEST_F(PoolTxClientTest, ABroadcastWhoseAnswerWasLostGoesAgainAsTheSameBytes) {
  struct Case {
    const char* name;
    milliseconds stall;  // past a block: the lost broadcast has landed by the resend
    bool forget_included;
  } cases[] = {
      {"still in the pool", milliseconds(400), false},
      {"landed, remembered", seconds(5), false},
      {"landed, forgotten by the pool", seconds(5), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pool_ = std::make_shared<PoolGateway>(now_);
    pool_->forget_included = c.forget_included;
    pool_->stalls = {{c.stall, true}};
    auto client = PoolClient();
    auto got = client->Submit(token_, OneMessage());
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_TRUE(got->inclusion_confirmed);
    ASSERT_EQ(pool_->bodies.size(), 2u);
    EXPECT_EQ(pool_->bodies[1], pool_->bodies[0]);
    now_ += seconds(2);
    (void)pool_->Do({.url = "http://gw/accounts/x"}, token_);
    EXPECT_EQ(pool_->included, std::vector<uint64_t>{3}) << "one transaction landed";
    // The next submission signs the sequence after it.
    got = client->Submit(token_, OneMessage());
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(pool_->included, (std::vector<uint64_t>{3, 4}));
  }
}

// A submission that must land by a time retries promptly while the node stalls, and has its
// transaction in a block before that time; the usual back-off would have waited past it.
TEST_F(PoolTxClientTest, ABoundedSubmissionRetriesPromptlyAndLandsInTime) {
  pool_->stalls = {{seconds(2), false}, {seconds(2), false}, {seconds(2), false}};
  auto client = PoolClient();
  const auto start = now_;
  const auto land_by = start + seconds(10);
  auto got = client->SubmitWithTerms(token_, 0, false, OneMessage(), {.land_by = land_by});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(got->inclusion_confirmed);
  EXPECT_LE(now_, land_by);
  EXPECT_EQ(pool_->included, std::vector<uint64_t>{3});
  ASSERT_GE(waits_.size(), 3u);
  EXPECT_EQ(std::vector<milliseconds>(waits_.begin(), waits_.begin() + 3),
            (std::vector<milliseconds>{milliseconds(250), milliseconds(500), seconds(1)}));
  // The same stalls under the usual policy: in the block only after the time has passed.
  pool_ = std::make_shared<PoolGateway>(now_);
  pool_->stalls = {{seconds(2), false}, {seconds(2), false}, {seconds(2), false}};
  auto usual = PoolClient();
  const auto usual_start = now_;
  got = usual->Submit(token_, OneMessage());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_GT(now_ - usual_start, seconds(10));
}

// A broadcast left unanswered (taken by the node or lost on the way) holds only part of a
// bounded submission's time: the same bytes go again while there is time, and land once.
TEST_F(PoolTxClientTest, AnUnansweredBoundedBroadcastGoesAgainInTime) {
  for (const bool taken : {true, false}) {
    SCOPED_TRACE(taken ? "the node took the first" : "the first was lost");
    pool_ = std::make_shared<PoolGateway>(now_);
    pool_->stalls = {{milliseconds(0), taken, /*unanswered=*/true}};
    auto client = PoolClient();
    const auto land_by = now_ + seconds(10);
    auto got = client->SubmitWithTerms(token_, 0, false, OneMessage(), {.land_by = land_by});
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_TRUE(got->inclusion_confirmed);
    EXPECT_LE(now_, land_by);
    ASSERT_EQ(pool_->bodies.size(), 2u);
    EXPECT_EQ(pool_->bodies[1], pool_->bodies[0]);
    EXPECT_EQ(pool_->included, std::vector<uint64_t>{3}) << "one transaction landed";
  }
}

// A node that never answers ends a bounded submission at its time, with no wait begun past it.
TEST_F(PoolTxClientTest, ABoundedSubmissionEndsAtItsTime) {
  for (int i = 0; i < 20; ++i) pool_->stalls.push_back({seconds(1), false});
  auto client = PoolClient();
  const auto land_by = now_ + seconds(6);
  auto got = client->SubmitWithTerms(token_, 0, false, OneMessage(), {.land_by = land_by});
  ASSERT_FALSE(got.has_value());
  EXPECT_LE(now_, land_by + seconds(1)) << "at most the attempt running at the time";
  EXPECT_TRUE(std::any_of(logs_.begin(), logs_.end(), [](const std::string& l) {
    return l.starts_with("tx deadline passed after ");
  }));
  EXPECT_LT(pool_->bodies.size(), 7u);
}

// Transactions taken into the pool without awaiting their block go out back to back with the
// sequences after one another, and an account read that fails signs the sequence kept; a
// mismatch forgets it and reads the account again.
TEST_F(PoolTxClientTest, TheSequenceAfterATransactionTakenIsSignedWithoutWaitingForItsBlock) {
  auto client = PoolClient();
  const SubmitTerms taken_only{.await_inclusion = false};
  for (int i = 0; i < 3; ++i) {
    auto got = client->SubmitWithTerms(token_, 0, false, OneMessage(), taken_only);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_FALSE(got->inclusion_confirmed);
  }
  EXPECT_TRUE(waits_.empty()) << "no block awaited";
  EXPECT_EQ(pool_->bodies.size(), 3u);
  // The node slow to answer the account read: the kept sequence is signed.
  pool_->account_stall = seconds(5);
  auto got = client->SubmitWithTerms(token_, 0, false, OneMessage(), taken_only);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  pool_->account_stall = milliseconds(0);
  now_ += seconds(1);
  (void)pool_->Do({.url = "http://gw/accounts/x"}, token_);
  EXPECT_EQ(pool_->included, (std::vector<uint64_t>{3, 4, 5, 6}));

  // Another signer of the account moved the sequence on: one mismatch, then the account read.
  pool_->committed += 2;
  got = client->Submit(token_, OneMessage());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(got->inclusion_confirmed);
  EXPECT_EQ(pool_->included.back(), 9u);
}

class NodeTxClientTest : public HttpTxClientTest {
 protected:
  NodeTxClientTest()
      : chain_(fakenet::kInProcessChainRpcUrl, std::make_shared<fakenet::InProcessClient>(net_)) {}
  ChainQueryClient chain_;
};

TEST_F(NodeTxClientTest, AnUnreadableFeeMarketRefusesPaidSubmissionsOnly) {
  auto c = NewClient();
  c->SetChain(&chain_);
  net_.Edit([&](FakeState& s) {
    cosmos::auth::v1beta1::BaseAccount a;
    a.Address = c->Address();
    a.AccountNumber = 5;
    s.chain.accounts[c->Address()] = a;
  });
  c->RefreshGasPrice(token_);
  EXPECT_EQ(c->GasPrice(), 0u);
  for (int i = 0; i < 2; ++i) {
    auto got = c->Submit(token_, OneMessage());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(),
              "refusing to sign: -chain-rpc fee market is unavailable and the gateway is not "
              "trusted");
  }
  EXPECT_EQ(std::count_if(logs_.begin(), logs_.end(),
                          [](const std::string& l) { return l.starts_with("WARN: fee market: "); }),
            1);
  EXPECT_TRUE(Logged("WARN: fee market: node query failed (fee-market params carry no minimum gas "
                     "price); gateway fallback is disabled by -chain-rpc"));

  auto got = c->SubmitMaybeFree(token_, 500'000, true, OneMessage());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(got->inclusion_confirmed);
  auto auth = BroadcastAuthInfos();
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_TRUE(auth[0].Fee->Amount.empty());
  for (const auto& r : net_.Requests(Service::kGateway)) {
    EXPECT_FALSE(r.target.starts_with("/accounts/")) << "no gateway fallback";
    EXPECT_NE(r.target, "/fee-market");
  }

  net_.Edit([](FakeState& s) { s.chain.fee_market.MinGasPrice = core::BigInt(7) * core::BigInt(1000000000000000000ull) + 5; });
  c->RefreshGasPrice(token_);
  EXPECT_EQ(c->GasPrice(), 7u);
}

TEST_F(NodeTxClientTest, AccountStateFromTheNode) {
  auto c = NewClient();
  c->SetChain(&chain_);
  auto st = c->ReadAccountState(token_);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(logs_.size() == 1 && logs_[0].starts_with("WARN: account state: node query failed ("));
  net_.Edit([&](FakeState& s) {
    cosmos::auth::v1beta1::BaseAccount a;
    a.AccountNumber = 8;
    a.Sequence = 21;
    s.chain.accounts[c->Address()] = a;
  });
  st = c->ReadAccountState(token_);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(st->account_number, 8u);
  EXPECT_EQ(st->sequence, 21u);
}

}  // namespace
}  // namespace zelk::miner
