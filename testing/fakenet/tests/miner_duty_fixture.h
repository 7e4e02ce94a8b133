// A miner record against the fake gateway and chain node in process: its own key and account,
// the gateway transaction client whose waits take no time (unless the test lets real time pass
// in them), the chain query client, a data directory of its own, a fixed clock the test moves,
// and the log lines it writes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cmd/zelk-miner/chain/chain_query_client.h"
#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/txclient/http_tx_client.h"
#include "platform/proto/message.h"
#include "proto/cosmos/tx/v1beta1/tx.zpb.h"
#include "testing/fakenet/in_process_client.h"
#include "testing/fakenet/tests/tx_client_adapter.h"

namespace zelk::miner::testing {

inline constexpr std::string_view kDutyKeyHex =
    "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// One message of a broadcast transaction, with the transaction's gas limit and fee.
struct SentMessage {
  std::string type_url;
  core::Bytes value;
  uint64_t gas_limit = 0;
  size_t fee_coins = 0;
};

class MinerDutyTest : public ::testing::Test {
 protected:
  MinerDutyTest() {
    http_ = std::make_shared<fakenet::InProcessClient>(net_);
    TxClientEnv env;
    env.http = http_;
    env.log = [this](std::string_view l) { Log(l); };
    env.now = [this] { return TxNow(); };
    env.wait = [this](const http::CancelToken&, std::chrono::milliseconds d) -> core::Status {
      tx_clock_ += d;
      if (on_tx_wait_) on_tx_wait_(d);
      return {};
    };
    tx_ = std::make_unique<TestTx>(std::move(*HttpTxClient::New(
        fakenet::kInProcessGatewayUrl, kDutyKeyHex, "zelk-testnet-v2", "wei", 2'000'000, env)));
    chain_ = std::make_unique<ChainQueryClient>(
        fakenet::kInProcessChainRpcUrl, http_,
        [](const http::CancelToken&, std::chrono::milliseconds) -> core::Status { return {}; });
    dir_ = std::filesystem::temp_directory_path() /
           ("miner-duty-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    partials_ = NewPartialCleanup([](std::string_view) {});
    miner_ = std::move(*Miner::New(fakenet::kInProcessGatewayUrl, *tx_, dir_.string(), *http_,
                                   *partials_, [this](std::string_view l) { Log(l); }));
    const std::string address = tx_->Address();
    net_.Edit([&](fakenet::FakeState& s) {
      s.gateway.accounts[address] = {{"account_number", "7"}, {"nonce", "0"}};
    });
  }
  ~MinerDutyTest() override { std::filesystem::remove_all(dir_); }

  void UseChain() { miner_->chain_queries = chain_.get(); }

  void Log(std::string_view line) {
    std::lock_guard<std::mutex> lock(log_mu_);
    logs_.emplace_back(line);
  }
  std::vector<std::string> Logs() {
    std::lock_guard<std::mutex> lock(log_mu_);
    return logs_;
  }
  size_t Logged(std::string_view text) {
    const auto all = Logs();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  std::string AllLogs() {
    std::string all;
    for (const auto& l : Logs()) all += l + "\n";
    return all;
  }

  // The messages of every transaction the fake gateway received, in order.
  std::vector<SentMessage> Sent() {
    std::vector<SentMessage> out;
    for (const auto& b : net_.Broadcasts()) {
      cosmos::tx::v1beta1::TxRaw raw;
      cosmos::tx::v1beta1::TxBody body;
      cosmos::tx::v1beta1::AuthInfo auth;
      EXPECT_TRUE(proto::UnmarshalFresh(raw, b.tx_bytes).has_value());
      EXPECT_TRUE(proto::UnmarshalFresh(body, raw.BodyBytes).has_value());
      EXPECT_TRUE(proto::UnmarshalFresh(auth, raw.AuthInfoBytes).has_value());
      const uint64_t gas = auth.Fee ? auth.Fee->GasLimit : 0;
      const size_t coins = auth.Fee ? auth.Fee->Amount.size() : 0;
      for (const auto& any : body.Messages) out.push_back({any.TypeUrl, any.Value, gas, coins});
    }
    return out;
  }
  // The gateway requests whose target starts with `prefix`.
  std::vector<std::string> GatewayTargets(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& r : net_.Requests(fakenet::Service::kGateway)) {
      if (r.target.starts_with(prefix)) out.push_back(r.target);
    }
    return out;
  }

  WallClock Clock() {
    return [this] { return now_; };
  }
  // The transaction client's steady clock: a duty that hands the client a time to land by must
  // read it from this clock, not the machine's, which may be behind it (shortly after a boot)
  // or far ahead of it.
  std::chrono::steady_clock::time_point TxNow() const {
    return std::chrono::steady_clock::time_point{} + tx_clock_;
  }

  fakenet::FakeNet net_;
  std::chrono::nanoseconds tx_clock_{std::chrono::hours(1)};
  // Runs on each wait of the transaction client (a chain that makes blocks on its own lets
  // real time pass here); none by default.
  std::function<void(std::chrono::milliseconds)> on_tx_wait_;
  std::chrono::system_clock::time_point now_ =
      std::chrono::system_clock::time_point{} + std::chrono::seconds(1'800'000'000);
  std::shared_ptr<fakenet::InProcessClient> http_;
  std::unique_ptr<TestTx> tx_;
  std::unique_ptr<ChainQueryClient> chain_;
  std::filesystem::path dir_;
  std::unique_ptr<PartialCleanup> partials_;
  std::unique_ptr<Miner> miner_;
  std::mutex log_mu_;
  std::vector<std::string> logs_;
};

}  // namespace zelk::miner::testing
