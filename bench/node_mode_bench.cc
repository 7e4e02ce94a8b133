// Transactions through fakenet's node mode on one core: a block of 1,000 bank sends, each
// submitted (checked as CheckTx checks it: decoding, signature recovery, sequence, signers),
// then run in one block with the ante step (sequence, key, fee). The reference is the same
// 1,000 messages run by the bare block driver over the same application, with no checks and
// no ante. The run reports both rates in transactions a second, "node_over_driver" (the
// node's rate as a share of the driver's), and the node's time per transaction split into
// submitting and the block.
//
// Each iteration starts a fresh node (and a fresh application for the reference) outside the
// timing, so every block runs on the same state; transactions are signed once, beforehand.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "platform/chain/block_driver.h"
#include "testing/fakenet/node/testing/node_test_chain.h"

namespace {

namespace fakenet = zelk::fakenet;
namespace nodetest = zelk::fakenet::nodetest;
namespace chain = zelk::chain;
using Clock = std::chrono::steady_clock;

constexpr int kSends = 1000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_NodeBlockOfSends(benchmark::State& state) {
  const auto alice = nodetest::Alice(), bob = nodetest::Bob();
  std::vector<zelk::core::Bytes> txs;
  std::vector<chain::Tx> direct;
  {
    auto node = nodetest::StartNode();
    for (int i = 0; i < kSends; ++i) {
      nodetest::TxOptions opts;
      opts.sequence = uint64_t(i);
      opts.fee = 1;
      txs.push_back(nodetest::SignedTx(*node, alice, {nodetest::Send(alice.bech32, bob.bech32, 1)}, opts));
      direct.push_back(chain::Tx{{nodetest::Send(alice.bech32, bob.bech32, 1)}, 200'000});
    }
  }
  Clock::duration submit{}, block{}, reference{};
  for (auto _ : state) {
    state.PauseTiming();
    auto node = nodetest::StartNode();
    zelk::app::ZelkApp app;
    if (!app.Start()) state.SkipWithError("application start");
    chain::BlockDriver driver(app.App(), "zelk-testnet-v2");
    if (!driver.InitChain(app.App().DefaultGenesis(), 1'700'000'000)) state.SkipWithError("genesis");
    {
      chain::Context ctx = driver.CommittedContext();
      app.Accounts().DeclareModule("bench_mint", chain::kPermMint | chain::kPermSend);
      const auto coins = *chain::Coins::Of("wei", 1'000'000);
      if (!app.Bank().MintCoins(ctx, "bench_mint", coins) ||
          !app.Bank().SendCoinsFromModuleToAccount(ctx, "bench_mint", alice.address, coins)) {
        state.SkipWithError("funding");
      }
    }
    state.ResumeTiming();

    const auto t0 = Clock::now();
    for (const auto& tx : txs) {
      if (node->Submit(tx).code != 0) state.SkipWithError("submission refused");
    }
    const auto t1 = Clock::now();
    auto made = node->MakeBlock();
    const auto t2 = Clock::now();
    if (!made || made->txs.size() != size_t(kSends) || !made->txs.back().Ok()) {
      state.SkipWithError("node block");
    }
    auto ran = driver.RunBlock(chain::BlockInfo{1, 1'700'000'005, "", {}}, direct);
    const auto t3 = Clock::now();
    if (!ran || !ran->txs.back().Ok()) state.SkipWithError("driver block");
    submit += t1 - t0;
    block += t2 - t1;
    reference += t3 - t2;
  }
  const double n = double(state.iterations()) * kSends;
  const double node_rate = n / Seconds(submit + block);
  const double driver_rate = n / Seconds(reference);
  state.counters["node_tx_per_s"] = node_rate;
  state.counters["driver_tx_per_s"] = driver_rate;
  state.counters["node_over_driver"] = node_rate / driver_rate;
  state.counters["submit_us_per_tx"] = Seconds(submit) * 1e6 / n;
  state.counters["block_us_per_tx"] = Seconds(block) * 1e6 / n;
}
BENCHMARK(BM_NodeBlockOfSends)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
