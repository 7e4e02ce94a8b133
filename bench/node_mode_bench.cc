// Transactions through fakenet's node mode on one core, two cases:
//   - a block of 1,000 bank sends;
//   - a block of 100 batch commits, each of the six shards of one intent co-signed by its six
//     assigned miners (the miners registered and the intents created in earlier blocks).
// Each transaction is submitted (checked as CheckTx checks it: decoding, signature recovery,
// sequence, signers), then run in one block with the ante step (sequence, key, fee). The
// reference is the same messages run by the bare block driver over the same application (with
// the same storage wiring for the commits), with no checks and no ante. Each case reports both
// rates in transactions a second, "node_over_driver" (the node's rate as a share of the
// driver's), and the node's time per transaction split into submitting and the block.
//
// Each iteration starts a fresh node (and a fresh application for the reference) and sets it
// up outside the timing, so every block runs on the same state; the sends are signed once,
// beforehand, the commits (whose intents each setup makes anew) before each timed block.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/chain/any.h"
#include "platform/chain/block_driver.h"
#include "testing/fakenet/node/testing/node_deals.h"
#include "testing/fakenet/node/testing/node_test_chain.h"
#include "x/txblacklist/types/fake_surface_pause_reader.h"

namespace {

namespace fakenet = zelk::fakenet;
namespace nodetest = zelk::fakenet::nodetest;
namespace chain = zelk::chain;
using Clock = std::chrono::steady_clock;

constexpr int kSends = 1000;
constexpr int kCommits = 100;
constexpr uint64_t kGas = 10'000'000;
constexpr int64_t kGenesisTime = 1'700'000'000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Report(benchmark::State& state, double n, Clock::duration submit, Clock::duration block,
            Clock::duration reference) {
  const double node_rate = n / Seconds(submit + block);
  const double driver_rate = n / Seconds(reference);
  state.counters["node_tx_per_s"] = node_rate;
  state.counters["driver_tx_per_s"] = driver_rate;
  state.counters["node_over_driver"] = node_rate / driver_rate;
  state.counters["submit_us_per_tx"] = Seconds(submit) * 1e6 / n;
  state.counters["block_us_per_tx"] = Seconds(block) * 1e6 / n;
}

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
  Report(state, double(state.iterations()) * kSends, submit, block, reference);
}
BENCHMARK(BM_NodeBlockOfSends)->Unit(benchmark::kMillisecond)->Iterations(5);

// The deal signers' signed transactions on a node, each in order of its signer's sequence.
class Signers {
 public:
  zelk::core::Bytes Signed(fakenet::ChainNode& node, const nodetest::Signer& s,
                           zelk::wkt::Any message) {
    nodetest::TxOptions opts;
    opts.sequence = sequence_[s.bech32]++;
    opts.gas_limit = kGas;
    return nodetest::SignedTx(node, s, {std::move(message)}, opts);
  }

 private:
  std::map<std::string, uint64_t> sequence_;
};

// The setup blocks of the commit case: the deal miners' registrations, then kCommits intents
// of the owner's.
std::vector<std::vector<std::pair<nodetest::Signer, zelk::wkt::Any>>> SetupBlocks() {
  std::vector<std::vector<std::pair<nodetest::Signer, zelk::wkt::Any>>> blocks(2);
  for (int i = 0; i < nodetest::kDealMiners; ++i) {
    const nodetest::Signer m = nodetest::DealMiner(i);
    blocks[0].emplace_back(m, nodetest::RegisterMiner(m));
  }
  const nodetest::Signer owner = nodetest::DealOwner();
  for (int i = 0; i < kCommits; ++i) {
    blocks[1].emplace_back(owner, nodetest::Packed(nodetest::CreateIntent(owner, uint32_t(i + 1))));
  }
  return blocks;
}

bool AllOk(const zelk::core::Result<chain::BlockResult>& block, size_t count) {
  if (!block || block->txs.size() != count) return false;
  for (const auto& r : block->txs) {
    if (!r.Ok()) return false;
  }
  return true;
}

// A fresh node after the setup blocks, and the signed batch commits of all its intents.
bool NodeWithIntents(std::shared_ptr<fakenet::ChainNode>& node,
                     std::vector<zelk::core::Bytes>& commits) {
  fakenet::NodeGenesis genesis;
  genesis.genesis_time_unix = kGenesisTime;
  nodetest::FundDealAccounts(genesis);
  fakenet::NodeOptions options;
  auto now = std::make_shared<int64_t>(kGenesisTime);
  options.clock = [now] { return *now += 5; };
  auto started = fakenet::ChainNode::Start(genesis, options);
  if (!started) return false;
  node = std::move(*started);
  Signers signers;
  for (const auto& txs : SetupBlocks()) {
    for (const auto& [signer, message] : txs) {
      if (node->Submit(signers.Signed(*node, signer, message)).code != 0) return false;
    }
    if (!AllOk(node->MakeBlock(), txs.size())) return false;
  }
  const nodetest::Signer owner = nodetest::DealOwner();
  auto ids = nodetest::OwnerIntents(nodetest::NodeQuery(*node), owner);
  if (!ids || ids->size() != size_t(kCommits)) return false;
  commits.clear();
  for (const std::string& id : *ids) {
    auto batch = nodetest::FullBatchCommit(nodetest::NodeQuery(*node), owner, node->ChainId(), id);
    if (!batch) return false;
    commits.push_back(signers.Signed(*node, owner, nodetest::Packed(*batch)));
  }
  return true;
}

// The bare block driver over the application with the node's storage wiring, after the same
// setup blocks (the accounts funded by minting), and the batch commits of all its intents.
struct Reference {
  zelk::txblacklist::FakeSurfacePauseReader pause;
  zelk::app::ZelkApp app;
  std::unique_ptr<chain::BlockDriver> driver;
  std::vector<chain::Tx> commits;
};

bool ReferenceWithIntents(Reference& r) {
  zelk::app::DefaultStorageOptions storage;
  storage.surface_pause = &r.pause;
  if (!r.app.WireDefaultStorage(std::move(storage)) || !r.app.Start()) return false;
  r.driver = std::make_unique<chain::BlockDriver>(r.app.App(), "zelk-testnet-v2");
  if (!r.driver->InitChain(r.app.App().DefaultGenesis(), kGenesisTime)) return false;
  {
    chain::Context ctx = r.driver->CommittedContext();
    fakenet::NodeGenesis funded;
    nodetest::FundDealAccounts(funded);
    r.app.Accounts().DeclareModule("bench_mint", chain::kPermMint | chain::kPermSend);
    for (const auto& a : funded.accounts) {
      if (!r.app.Bank().MintCoins(ctx, "bench_mint", a.coins) ||
          !r.app.Bank().SendCoinsFromModuleToAccount(ctx, "bench_mint", a.address, a.coins)) {
        return false;
      }
    }
  }
  int64_t time = kGenesisTime;
  for (const auto& txs : SetupBlocks()) {
    std::vector<chain::Tx> block;
    for (const auto& [signer, message] : txs) block.push_back(chain::Tx{{message}, kGas});
    time += 5;
    if (!AllOk(r.driver->RunBlock(chain::BlockInfo{r.driver->Height() + 1, time, "", {}}, block),
               block.size())) {
      return false;
    }
  }
  nodetest::QueryFn query = [&r](std::string_view path, const zelk::core::Bytes& request)
      -> zelk::core::Result<zelk::core::Bytes> {
    chain::QueryAnswer a = r.driver->Query(path, request);
    if (a.code != 0) return zelk::core::Fail(a.error ? a.error->Text() : "query failed");
    return a.value;
  };
  const nodetest::Signer owner = nodetest::DealOwner();
  auto ids = nodetest::OwnerIntents(query, owner);
  if (!ids || ids->size() != size_t(kCommits)) return false;
  for (const std::string& id : *ids) {
    auto batch = nodetest::FullBatchCommit(query, owner, "zelk-testnet-v2", id);
    if (!batch) return false;
    r.commits.push_back(chain::Tx{{nodetest::Packed(*batch)}, kGas});
  }
  return true;
}

void BM_NodeBlockOfBatchCommits(benchmark::State& state) {
  Clock::duration submit{}, block{}, reference{};
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<fakenet::ChainNode> node;
    std::vector<zelk::core::Bytes> commits;
    if (!NodeWithIntents(node, commits)) {
      state.SkipWithError("node setup");
      break;
    }
    auto ref = std::make_unique<Reference>();
    if (!ReferenceWithIntents(*ref)) {
      state.SkipWithError("reference setup");
      break;
    }
    state.ResumeTiming();

    const auto t0 = Clock::now();
    for (const auto& tx : commits) {
      if (node->Submit(tx).code != 0) state.SkipWithError("submission refused");
    }
    const auto t1 = Clock::now();
    auto made = node->MakeBlock();
    const auto t2 = Clock::now();
    if (!AllOk(made, size_t(kCommits))) state.SkipWithError("node block");
    auto ran = ref->driver->RunBlock(
        chain::BlockInfo{ref->driver->Height() + 1, kGenesisTime + 15, "", {}}, ref->commits);
    const auto t3 = Clock::now();
    if (!AllOk(ran, size_t(kCommits))) state.SkipWithError("driver block");
    submit += t1 - t0;
    block += t2 - t1;
    reference += t3 - t2;
  }
  Report(state, double(state.iterations()) * kCommits, submit, block, reference);
}
BENCHMARK(BM_NodeBlockOfBatchCommits)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
