// The miner's transaction client against the fake gateway and node (in process, no sockets), with the
// clock and every wait injected: a wait moves the clock on by its duration.
#include "cmd/zelk-miner/txclient/http_tx_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/testing/hostile_texts.h"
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
    if (r.method == "POST") now_ += per_broadcast;
    return inner_->Do(r, c);
  }
  std::chrono::nanoseconds per_broadcast{0};

 private:
  std::shared_ptr<http::Client> inner_;
  std::chrono::steady_clock::time_point& now_;
};

class HttpTxClientTest : public ::testing::Test {
 protected:
  HttpTxClientTest() {
    http_ = std::make_shared<SlowClient>(std::make_shared<fakenet::InProcessClient>(net_), now_);
  }

  std::unique_ptr<HttpTxClient> NewClient(std::string chain_id = "zelk-testnet-v2",
                                          std::string_view key = kKeyHex) {
    TxClientEnv env;
    env.http = http_;
    env.log = [this](std::string_view line) { logs_.emplace_back(line); };
    env.now = [this] { return now_; };
    env.wait = [this](const http::CancelToken&, milliseconds d) -> core::Status {
      waits_.push_back(d);
      now_ += d;
      return {};
    };
    auto c = HttpTxClient::New(std::string(fakenet::kInProcessGatewayUrl) + "//", key,
                               std::move(chain_id), "wei", 2'000'000, std::move(env));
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
  EXPECT_EQ(net_.Requests(Service::kGateway).size(), 10u) << "5 account reads, 5 broadcasts";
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
