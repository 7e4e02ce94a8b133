// The cost of reading, writing and walking through three nested branches against the same
// operations on the bare in-memory store, in one run. Each benchmark does both in every
// iteration, alternating, so machine load hits them alike, and reports the time per operation
// of each and their ratio as "overhead" (branched over bare).
//
// The store holds 30,000 rows (33-byte keys, 64-byte values) under three prefixes; each of the
// three branches buffers 64 rows of the walked prefix (overwrites, new rows and deletes), so
// reads and walks go through real buffers at every level. The write benchmark opens the three
// branches, writes into the top one and writes all three down to the store, all timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "platform/chain/store/branch_store.h"
#include "platform/chain/store/memory_store.h"

namespace {

using zelk::chain::BranchStore;
using zelk::chain::KVStore;
using zelk::chain::MemoryStore;
using zelk::core::Bytes;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kWalkedPrefix = 0x81;
constexpr int kRowsPerPrefix = 10000;
constexpr int kBatch = 1000;

Bytes RandomKey(std::mt19937_64& rng, uint8_t prefix) {
  Bytes k{prefix};
  while (k.size() < 33) k.push_back(static_cast<uint8_t>(rng()));
  return k;
}

Bytes RandomValue(std::mt19937_64& rng) {
  Bytes v(64);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void Check(const zelk::core::Status& s, benchmark::State& state) {
  if (!s) state.SkipWithError(s.error().Text().c_str());
}

// The store, its walked rows, and three branches over it with 64 buffered rows each.
struct Fixture {
  MemoryStore base;
  std::vector<Bytes> walked_keys;
  std::unique_ptr<BranchStore> b1, b2, b3;

  explicit Fixture(benchmark::State& state) {
    std::mt19937_64 rng(7);
    for (uint8_t prefix : {uint8_t{0x80}, kWalkedPrefix, uint8_t{0x82}}) {
      for (int i = 0; i < kRowsPerPrefix; ++i) {
        Bytes k = RandomKey(rng, prefix);
        Check(base.Set(k, RandomValue(rng)), state);
        if (prefix == kWalkedPrefix) walked_keys.push_back(std::move(k));
      }
    }
    b1 = std::make_unique<BranchStore>(base);
    b2 = std::make_unique<BranchStore>(*b1);
    b3 = std::make_unique<BranchStore>(*b2);
    for (BranchStore* b : {b1.get(), b2.get(), b3.get()}) {
      for (int i = 0; i < 64; ++i) {
        switch (i % 3) {
          case 0:
            Check(b->Set(walked_keys[rng() % walked_keys.size()], RandomValue(rng)), state);
            break;
          case 1:
            Check(b->Set(RandomKey(rng, kWalkedPrefix), RandomValue(rng)), state);
            break;
          default:
            Check(b->Delete(walked_keys[rng() % walked_keys.size()]), state);
        }
      }
    }
  }
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Report(benchmark::State& state, Clock::duration bare, Clock::duration branched,
            double ops_per_iteration) {
  const double ops = static_cast<double>(state.iterations()) * ops_per_iteration;
  state.counters["bare_ns"] = benchmark::Counter(Seconds(bare) * 1e9 / ops);
  state.counters["branched_ns"] = benchmark::Counter(Seconds(branched) * 1e9 / ops);
  state.counters["overhead"] = benchmark::Counter(Seconds(branched) / Seconds(bare));
}

void BM_Read(benchmark::State& state) {
  Fixture f(state);
  std::mt19937_64 rng(11);
  std::vector<Bytes> keys;
  for (int i = 0; i < kBatch; ++i) keys.push_back(f.walked_keys[rng() % f.walked_keys.size()]);
  Clock::duration bare{}, branched{};
  for (auto _ : state) {
    for (KVStore* store : {static_cast<KVStore*>(&f.base), static_cast<KVStore*>(f.b3.get())}) {
      const auto t0 = Clock::now();
      for (const Bytes& k : keys) {
        auto v = store->Get(k);
        benchmark::DoNotOptimize(v);
      }
      (store == &f.base ? bare : branched) += Clock::now() - t0;
    }
  }
  Report(state, bare, branched, kBatch);
}

void BM_Walk(benchmark::State& state) {
  Fixture f(state);
  const Bytes prefix{kWalkedPrefix};
  Clock::duration bare{}, branched{};
  int64_t rows = 0;
  for (auto _ : state) {
    for (KVStore* store : {static_cast<KVStore*>(&f.base), static_cast<KVStore*>(f.b3.get())}) {
      const auto t0 = Clock::now();
      auto it = store->PrefixAscending(prefix);
      if (!it) {
        state.SkipWithError("walk refused");
        return;
      }
      size_t bytes = 0;
      for (; (*it)->Valid(); (*it)->Next()) {
        bytes += (*it)->Key().size() + (*it)->Value().size();
        ++rows;
      }
      Check((*it)->Close(), state);
      benchmark::DoNotOptimize(bytes);
      (store == &f.base ? bare : branched) += Clock::now() - t0;
    }
  }
  Report(state, bare, branched, static_cast<double>(rows) / 2 / state.iterations());
}

void BM_Write(benchmark::State& state) {
  // Two stores of the same rows: one written bare, one through three branches.
  Fixture bare_f(state), branched_f(state);
  bare_f.b3.reset();
  bare_f.b2.reset();
  bare_f.b1.reset();
  branched_f.b3.reset();
  branched_f.b2.reset();
  branched_f.b1.reset();
  std::mt19937_64 rng(13);
  // Half overwrites of existing rows, half new rows (removed again, untimed, after each round).
  std::vector<std::pair<Bytes, Bytes>> rows;
  std::vector<Bytes> fresh;
  for (int i = 0; i < kBatch; ++i) {
    Bytes k = i % 2 == 0 ? bare_f.walked_keys[rng() % bare_f.walked_keys.size()]
                         : RandomKey(rng, kWalkedPrefix);
    if (i % 2 == 1) fresh.push_back(k);
    rows.emplace_back(std::move(k), RandomValue(rng));
  }
  Clock::duration bare{}, branched{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const auto& [k, v] : rows) Check(bare_f.base.Set(k, v), state);
    bare += Clock::now() - t0;

    t0 = Clock::now();
    {
      BranchStore b1(branched_f.base);
      BranchStore b2(b1);
      BranchStore b3(b2);
      for (const auto& [k, v] : rows) Check(b3.Set(k, v), state);
      Check(b3.Write(), state);
      Check(b2.Write(), state);
      Check(b1.Write(), state);
    }
    branched += Clock::now() - t0;

    for (const Bytes& k : fresh) {
      Check(bare_f.base.Delete(k), state);
      Check(branched_f.base.Delete(k), state);
    }
  }
  Report(state, bare, branched, kBatch);
}

BENCHMARK(BM_Read);
BENCHMARK(BM_Walk);
BENCHMARK(BM_Write);

}  // namespace

BENCHMARK_MAIN();
