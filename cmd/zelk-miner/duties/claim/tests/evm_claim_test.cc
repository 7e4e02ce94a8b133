// The reward claim against the fake Ethereum JSON-RPC (in process), with the waits and the
// clock injected: a wait moves the clock on by its duration.
#include "cmd/zelk-miner/evm/evm_tx_client.h"

#include <gtest/gtest.h>

#include "cmd/zelk-miner/core/context.h"
#include "platform/core/hex.h"
#include "platform/eth/address.h"
#include "platform/eth/hash.h"
#include "platform/eth/rlp.h"
#include "testing/fakenet/in_process_client.h"

namespace zelk::miner {
namespace {

using fakenet::FakeNet;
using fakenet::FakeState;
using fakenet::Service;
using std::chrono::milliseconds;

eth::PrivateKey Key() {
  return *eth::PrivateKey::FromHex(
      "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
}

class EvmClaimTest : public ::testing::Test {
 protected:
  EvmClaimEnv Env() {
    EvmClaimEnv env;
    env.now = [this] { return now_; };
    env.wait = [this](const http::CancelToken&, milliseconds d) -> core::Status {
      waits_.push_back(d);
      now_ += d;
      if (cancel_waits_) return core::Fail(Context::CanceledError());
      return {};
    };
    return env;
  }
  std::unique_ptr<EvmTxClient> Dial(uint64_t expected = 62026) {
    auto c = DialEvmClaimClient(token_, std::string(fakenet::kInProcessEvmRpcUrl) + "/", Key(),
                                expected, http_, Env());
    EXPECT_TRUE(c.has_value()) << c.error().Text();
    return c ? std::move(*c) : nullptr;
  }
  // The list of the one transaction the fake received.
  eth::RlpItem SentFields() {
    auto txs = net_.Edit([](FakeState& s) { return s.evm.transactions; });
    EXPECT_EQ(txs.size(), 1u);
    const core::Bytes& raw = txs.begin()->second.raw;
    EXPECT_EQ(raw.at(0), 0x02);
    return *eth::RlpDecode(core::ByteView(raw).subspan(1));
  }
  std::string SentHash() {
    return net_.Edit([](FakeState& s) { return s.evm.transactions.begin()->first; });
  }

  FakeNet net_;
  std::shared_ptr<http::Client> http_ = std::make_shared<fakenet::InProcessClient>(net_);
  std::chrono::steady_clock::time_point now_{};
  std::vector<milliseconds> waits_;
  bool cancel_waits_ = false;
  http::CancelToken token_;
  const std::chrono::minutes limit_{5};
};

TEST_F(EvmClaimTest, DialChecksTheChainId) {
  auto wrong = DialEvmClaimClient(token_, std::string(fakenet::kInProcessEvmRpcUrl), Key(), 1,
                                  http_, Env());
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Text(), "evm rpc chain id 62026 does not match the expected network id 1");
  auto scheme = DialEvmClaimClient(token_, "ws://x", Key(), 1, http_, Env());
  EXPECT_EQ(scheme.error().Text(), "dial evm rpc ws://x: no known transport for URL scheme \"ws\"");
  net_.Inject(Service::kEvmRpc, "eth_chainId", {.http_status = 503, .body = "down"});
  auto down = DialEvmClaimClient(token_, "http://evm-rpc.fakenet", Key(), 62026, http_, Env());
  EXPECT_EQ(down.error().Text(),
            "read evm chain id from http://evm-rpc.fakenet: 503 Service Unavailable: down");
}

TEST_F(EvmClaimTest, ClaimSendsTheSignedCallAndReadsItsReceipt) {
  net_.Edit([&](FakeState& s) {
    s.evm.gas_price = 1'000'000'007;
    s.evm.nonces[eth::LowerHex(eth::AddressOf(Key()))] = 4;
  });
  auto c = Dial();
  ClaimOutcome out = c->Claim(token_, 500'000, limit_);
  EXPECT_FALSE(out.error.has_value()) << out.error->Text();
  EXPECT_EQ(out.hash, SentHash());
  const eth::RlpItem f = SentFields();
  ASSERT_EQ(f.items.size(), 12u);
  EXPECT_EQ(core::HexEncode(f.items[1].bytes), "04");         // pending nonce
  EXPECT_TRUE(f.items[2].bytes.empty());                      // tip 0
  EXPECT_EQ(core::HexEncode(f.items[3].bytes), "47868c08");   // 1,200,000,008
  EXPECT_EQ(core::HexEncode(f.items[4].bytes), "07a120");     // 500,000
  EXPECT_EQ("0x" + core::HexEncode(f.items[5].bytes), kStoragePrecompile);
  EXPECT_EQ(f.items[7].bytes, core::Bytes(ClaimSelector().begin(), ClaimSelector().end()));
  EXPECT_TRUE(waits_.empty());

  net_.Edit([](FakeState& s) {
    s.evm.transactions.clear();
    s.evm.next_succeeds = false;
  });
  out = c->Claim(token_, 500'000, limit_);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Text(), "claim reverted: " + out.hash);
  EXPECT_EQ(c->Claim(token_, 0, limit_).error->Text(), "claim gas limit must be positive");
}

TEST_F(EvmClaimTest, LostSendAnswersAreResolvedByProbes) {
  auto c = Dial();
  // Taken and still pending: the first probe finds it.
  net_.Edit([](FakeState& s) {
    s.evm.lost_send_answers = 1;
    s.evm.mine_at_once = false;
  });
  ClaimOutcome out = c->Claim(token_, 500'000, limit_);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Text(),
            "broadcast response lost but tx is in the pool: 502 Bad Gateway: bad gateway");
  EXPECT_EQ(out.hash, SentHash());
  EXPECT_TRUE(waits_.empty());

  // Taken and mined: the claim succeeds with its hash.
  net_.Edit([](FakeState& s) {
    s.evm.transactions.clear();
    s.evm.lost_send_answers = 1;
    s.evm.mine_at_once = true;
  });
  out = c->Claim(token_, 500'000, limit_);
  EXPECT_FALSE(out.error.has_value()) << out.error->Text();
  EXPECT_EQ(out.hash, SentHash());

  // Never taken: three probes 700 ms apart, then no hash.
  net_.Edit([](FakeState& s) { s.evm.transactions.clear(); });
  net_.Inject(Service::kEvmRpc, "eth_sendRawTransaction", {.http_status = 502, .body = "bad gateway"});
  out = c->Claim(token_, 500'000, limit_);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Text(), "broadcast claim: 502 Bad Gateway: bad gateway");
  EXPECT_TRUE(out.hash.empty());
  EXPECT_EQ(waits_, (std::vector<milliseconds>{milliseconds(700), milliseconds(700)}));

  waits_.clear();
  cancel_waits_ = true;
  out = c->Claim(token_, 500'000, limit_);
  EXPECT_EQ(out.error->Text(),
            "broadcast claim: 502 Bad Gateway: bad gateway (probe cut short, tx may still be in "
            "the pool)");
  EXPECT_FALSE(out.hash.empty());
}

// A claim that is never mined gives up when the limit passes instead of holding the auto-claim
// until shutdown.
TEST_F(EvmClaimTest, TheReceiptWaitIsBounded) {
  net_.Edit([](FakeState& s) { s.evm.mine_at_once = false; });
  auto c = Dial();
  ClaimOutcome out = c->Claim(token_, 500'000, limit_);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Text(), "wait for " + out.hash + ": no receipt after 5m0s");
  EXPECT_TRUE(out.receipt_pending);
  EXPECT_EQ(waits_.size(), 428u);  // 428 x 700 ms, and a 429th would pass 5 min
  EXPECT_EQ(out.hash, SentHash());

  waits_.clear();
  cancel_waits_ = true;
  net_.Inject(Service::kEvmRpc, "eth_getTransactionReceipt", {.http_status = 500, .body = "boom"});
  out = c->Claim(token_, 500'000, limit_);
  EXPECT_EQ(out.error->Text(), "wait for " + out.hash +
                                   ": context canceled (last rpc error: 500 Internal Server "
                                   "Error: boom)");
}

// The fields of the one transaction with that hash.
eth::RlpItem FieldsOf(const core::Bytes& raw) { return *eth::RlpDecode(core::ByteView(raw).subspan(1)); }

core::BigInt Integer(const core::Bytes& b) {
  core::BigInt v = 0;
  for (uint8_t x : b) v = v * 256 + x;
  return v;
}

// A claim whose inclusion is never seen stays open: the next claim does not stack a second
// transaction on a new nonce beside it, it replaces it under the same nonce with both fees
// raised, which the node's pool takes in its place.
TEST_F(EvmClaimTest, AClaimThatNeverConfirmsIsReplacedNotStacked) {
  net_.Edit([&](FakeState& s) {
    s.evm.mine_at_once = false;
    s.evm.nonces[eth::LowerHex(eth::AddressOf(Key()))] = 7;
  });
  auto c = Dial();
  ClaimOutcome first = c->Claim(token_, 500'000, limit_);
  ASSERT_TRUE(first.receipt_pending);
  EXPECT_TRUE(c->HasOpenClaim());
  const eth::RlpItem before = SentFields();
  EXPECT_EQ(core::HexEncode(before.items[1].bytes), "07");

  OpenClaimProbe probe = c->ProbeOpenClaim(token_);
  EXPECT_EQ(probe.state, OpenClaimState::kPending);
  EXPECT_EQ(probe.hash, first.hash);

  net_.Edit([](FakeState& s) { s.evm.gas_price = 900'000'000; });  // the price even fell
  ClaimOutcome second = c->Claim(token_, 500'000, limit_);
  ASSERT_TRUE(second.receipt_pending) << (second.error ? second.error->Text() : "");
  EXPECT_EQ(second.replaced, first.hash);
  EXPECT_NE(second.hash, first.hash);
  const eth::RlpItem after = SentFields();  // the pool holds one transaction: the replacement
  EXPECT_EQ(SentHash(), second.hash);
  EXPECT_EQ(after.items[1].bytes, before.items[1].bytes) << "the same nonce";
  EXPECT_GT(Integer(after.items[2].bytes), Integer(before.items[2].bytes));
  EXPECT_GE(Integer(after.items[3].bytes) * 100, Integer(before.items[3].bytes) * 110);

  // Once mined, the claim is closed and the next one takes the next nonce.
  net_.Edit([&](FakeState& s) { s.evm.transactions[second.hash].block_number = 9; });
  probe = c->ProbeOpenClaim(token_);
  EXPECT_EQ(probe.state, OpenClaimState::kMined);
  EXPECT_EQ(probe.hash, second.hash);
  EXPECT_FALSE(c->HasOpenClaim());
  net_.Edit([](FakeState& s) { s.evm.mine_at_once = true; });
  ClaimOutcome third = c->Claim(token_, 500'000, limit_);
  EXPECT_FALSE(third.error.has_value()) << third.error->Text();
  EXPECT_TRUE(third.replaced.empty());
  auto txs = net_.Edit([](FakeState& s) { return s.evm.transactions; });
  ASSERT_EQ(txs.count(third.hash), 1u);
  EXPECT_EQ(core::HexEncode(FieldsOf(txs.at(third.hash).raw).items[1].bytes), "08");
}

TEST_F(EvmClaimTest, ProbingAnOpenClaim) {
  auto c = Dial();
  EXPECT_EQ(c->ProbeOpenClaim(token_).state, OpenClaimState::kNone);
  net_.Edit([](FakeState& s) { s.evm.mine_at_once = false; });
  ClaimOutcome out = c->Claim(token_, 500'000, limit_);
  ASSERT_TRUE(out.receipt_pending);

  net_.Inject(Service::kEvmRpc, "eth_getTransactionReceipt",
              {.http_status = 502, .body = "bad gateway", .times = 1});
  OpenClaimProbe probe = c->ProbeOpenClaim(token_);
  EXPECT_EQ(probe.state, OpenClaimState::kUnknown);
  ASSERT_TRUE(probe.error.has_value());
  EXPECT_EQ(probe.error->Text(), "502 Bad Gateway: bad gateway");
  EXPECT_TRUE(c->HasOpenClaim()) << "an unreadable answer resolves nothing";

  // Dropped from the pool: the claim is closed and its nonce free for a fresh claim.
  net_.Edit([](FakeState& s) { s.evm.transactions.clear(); });
  probe = c->ProbeOpenClaim(token_);
  EXPECT_EQ(probe.state, OpenClaimState::kGone);
  EXPECT_EQ(probe.hash, out.hash);
  EXPECT_FALSE(c->HasOpenClaim());

  // A send whose answer is lost leaves the claim open too.
  net_.Edit([](FakeState& s) { s.evm.lost_send_answers = 1; });
  out = c->Claim(token_, 500'000, limit_);
  EXPECT_EQ(out.error->Text(),
            "broadcast response lost but tx is in the pool: 502 Bad Gateway: bad gateway");
  EXPECT_TRUE(c->HasOpenClaim());
}

}  // namespace
}  // namespace zelk::miner
