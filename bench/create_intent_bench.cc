// MsgCreateIntent through the message router on two module stores that differ only in how
// many intents they already hold (1,000 and 100,000), each with 200 active miners. Every node
// repeats this message, so its cost must not grow with the store: the run reports the time
// per message on each store and their ratio ("large_over_small"), which should stay near 1
// (the reads are point reads and one scan of the miner records; the store is an ordered map,
// so only a logarithmic term depends on its size).
//
// Each iteration dispatches one message on each store, alternating, so machine load hits both
// alike; the writes of a message are dropped afterwards, so both stores keep their size. The economics adapter and the registry are the in-memory fakes of the keeper's ports.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/chain/context.h"
#include "platform/chain/context_branch.h"
#include "platform/chain/event_manager.h"
#include "platform/chain/interface_registry.h"
#include "platform/chain/logger.h"
#include "platform/chain/msg_service_router.h"
#include "platform/chain/store/gas_meter.h"
#include "platform/chain/store/root_multi_store.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/fakes/fake_economics.h"
#include "x/storage/keeper/core/ports/fakes/fake_registry.h"
#include "x/storage/keeper/service/msg_server/storage_msg_server.h"
#include "x/storage/keeper/upload/intents/create_storage_intent.h"
#include "x/storage/types/module/module_codec.h"
#include "x/storage/types/module/module_init.h"
#include "x/storage/types/rules/merkle.h"
#include "x/txblacklist/types/fake_surface_pause_reader.h"

namespace {

namespace keeper = zelk::storage::keeper;
namespace chain = zelk::chain;
namespace txblacklist = zelk::txblacklist;
using zelk::storage::Address;
using zelk::storage::Hash;
using Clock = std::chrono::steady_clock;

constexpr int64_t kNow = 1'700'000'000;
constexpr uint32_t kMiners = 200;

// A one-segment intent of 1 MiB whose shard hashes are marked by `salt`.
zelk::storage::MsgCreateIntent Message(uint32_t salt) {
  zelk::storage::MsgCreateIntent m;
  Address owner;
  owner.fill(0x11);
  m.Signer = zelk::encoding::AccountAddressToBech32(owner);
  m.FileName = "bench.bin";
  m.FileSize = 1u << 20;
  m.LeafSize = 4096;
  m.DurationSeconds = 86'400;
  std::array<Hash, 6> hashes{};
  for (uint8_t s = 0; s < 6; ++s) {
    hashes[s].fill(s);
    for (int i = 0; i < 4; ++i) hashes[s][i] = static_cast<uint8_t>(salt >> (8 * i));
    m.ShardHashes.emplace_back(hashes[s].begin(), hashes[s].end());
  }
  zelk::storage::SegmentPlan plan;
  plan.Size_ = 1u << 20;
  Hash root = zelk::storage::MerkleRoot(hashes);
  plan.Root.assign(root.begin(), root.end());
  m.Segments.push_back(plan);
  Hash file_root = zelk::storage::MerkleRoot(std::vector<Hash>{root});
  m.FileRoot.assign(file_root.begin(), file_root.end());
  return m;
}

// One module store with its keeper, router and fakes.
class Chain {
 public:
  explicit Chain(uint32_t intents)
      : key_(std::string(keeper::kStoreName)),
        registry_(key_),
        keeper_(keeper::Keeper::New(key_, &pause_)
                    ->WithEconomics(&economics_)
                    .WithRegistry(&registry_)),
        server_(keeper_),
        router_(interfaces_) {
    stores_.Mount(key_);
    ok_ = zelk::storage::InitStorageModule().has_value() &&
          zelk::storage::RegisterInterfaces(interfaces_).has_value() &&
          keeper::RegisterStorageMsgServer(router_, server_).has_value();
    economics_.quote = {zelk::core::BigInt(1000), zelk::core::BigInt(10)};
    chain::Context ctx = Ctx();
    for (uint32_t id = 1; id <= kMiners && ok_; ++id) {
      Address a{};
      a[0] = 0x40;
      a[18] = static_cast<uint8_t>(id >> 8);
      a[19] = static_cast<uint8_t>(id);
      ok_ = registry_.SetMiner(ctx, keeper::fakes::NewActiveMiner(id, a, 1ull << 50)).has_value();
    }
    for (uint32_t i = 0; i < intents && ok_; ++i) {
      ok_ = keeper::CreateStorageIntent(keeper_, ctx, Message(i)).has_value();
    }
    events_.Take();
  }

  bool ok() const { return ok_; }
  chain::Context Ctx() {
    return chain::Context(stores_, events_, meter_, logger_,
                          chain::BlockInfo{10, kNow, "zelk-bench-1", {}});
  }
  // One message through the router, on a branch that is then dropped, so the store keeps the
  // size it was built with however many messages run; false when the message failed.
  bool Dispatch(const zelk::storage::MsgCreateIntent& m) {
    chain::Context ctx = Ctx();
    auto branch = ctx.Branch();
    return router_.Dispatch(branch->Ctx(), m).has_value();
  }

 private:
  chain::StoreKey key_;
  chain::RootMultiStore stores_;
  chain::EventManager events_;
  chain::GasMeter meter_ = chain::GasMeter::Infinite();
  chain::NopLogger logger_;
  txblacklist::FakeSurfacePauseReader pause_;
  keeper::fakes::FakeEconomics economics_;
  keeper::fakes::FakeRegistry registry_;
  keeper::Keeper keeper_;
  keeper::StorageMsgServer server_;
  chain::InterfaceRegistry interfaces_;
  chain::MsgServiceRouter router_;
  bool ok_ = false;
};

void BM_CreateIntentByStoreSize(benchmark::State& state) {
  static Chain* small = new Chain(1'000);
  static Chain* large = new Chain(100'000);
  if (!small->ok() || !large->ok()) {
    state.SkipWithError("setting up the stores failed");
    return;
  }
  Clock::duration small_time{}, large_time{};
  uint32_t salt = 1'000'000;
  for (auto _ : state) {
    const zelk::storage::MsgCreateIntent m = Message(salt++);
    auto t0 = Clock::now();
    bool a = small->Dispatch(m);
    auto t1 = Clock::now();
    bool b = large->Dispatch(m);
    auto t2 = Clock::now();
    if (!a || !b) {
      state.SkipWithError("a message failed");
      return;
    }
    small_time += t1 - t0;
    large_time += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double small_us = std::chrono::duration<double, std::micro>(small_time).count() / n;
  const double large_us = std::chrono::duration<double, std::micro>(large_time).count() / n;
  state.counters["small_1k_us"] = benchmark::Counter(small_us);
  state.counters["large_100k_us"] = benchmark::Counter(large_us);
  state.counters["large_over_small"] = benchmark::Counter(large_us / small_us);
}
BENCHMARK(BM_CreateIntentByStoreSize)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
