// What the chain keeps as its epochs pass: a steady network (steady_network.h) of 30 and of 300
// miners runs for 1,000 epochs, and after 100 and after 1,000 the rows and bytes of the storage
// module's store are taken. Their ratio is the benchmark's figure: on a network that neither
// grows nor shrinks, what the chain keeps must not grow with its age (goal: the store after
// 1,000 epochs within 1.2 times its size after 100), because every finished record leaves it
// once the rules, rewards and queries that read it are done with it. Beside the sizes, the
// storage module's end-of-block steps over the ten epochs before each mark (the mean and the
// slowest block) and their ratio: the work that keeps the store bounded must not make a block
// slower. The machine's own pace changes over a run this long (other work on it slows every step
// alike, the steps whose work is fixed as well), so each block of the windows also times a fixed
// reference of store work beside it, on a store of its own whose size never changes, and the
// end-of-block ratio is given over the reference's ratio too ("end_over_ref_ratio").
//
//   chain_state_bench [--miners=30,300] [--early=100] [--late=1000] [--retention=900]
//                     [--kinds] [benchmark flags]
//
// --retention is TerminalTaskRetentionSeconds (here 30 epochs of 30 s: shorter than the early
// mark, so that both marks see the retained state in full); --kinds prints the rows and bytes of
// each kind of row at both marks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/steady_network.h"
#include "platform/chain/store/branch_store.h"
#include "platform/chain/store/memory_store.h"

namespace {

using zelk::bench::BlockCost;
using zelk::bench::SteadyNetwork;
using zelk::bench::SteadyNetworkOptions;
using zelk::bench::StoreSize;

struct Flags {
  std::vector<uint32_t> miners = {30, 300};
  uint64_t early = 100;
  uint64_t late = 1000;
  int64_t retention = 900;
  bool kinds = false;
};
Flags flags;

double Micros(BlockCost::Duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// The end-of-block steps of the blocks in the ten epochs before a mark.
struct Window {
  double sum_us = 0;
  double max_us = 0;
  double ref_us = 0;
  uint64_t blocks = 0;
  std::map<std::string, double> step_us;  // summed by step
  void Add(const BlockCost& c, double reference_us) {
    const double us = Micros(c.end_steps);
    sum_us += us;
    max_us = std::max(max_us, us);
    ref_us += reference_us;
    ++blocks;
    for (const auto& [name, d] : c.steps) step_us[name] += Micros(d);
  }
  double Mean() const { return blocks == 0 ? 0 : sum_us / double(blocks); }
  double RefMean() const { return blocks == 0 ? 0 : ref_us / double(blocks); }
};

// The fixed reference: reads and writes of a 20,000-row store through a branch written back,
// as an end-of-block step does; its processor time in microseconds.
class Reference {
 public:
  Reference() {
    for (uint32_t i = 0; i < kRows; ++i) (void)base_.Set(Key(i), zelk::core::Bytes(120, 7));
  }
  double Run() {
    const auto start = zelk::bench::ThreadCpuTime();
    zelk::chain::BranchStore branch(base_);
    for (uint32_t i = 0; i < 400; ++i) {
      next_ = next_ * 6364136223846793005ull + 1442695040888963407ull;
      const uint32_t row = static_cast<uint32_t>(next_ >> 33) % kRows;
      if (i % 4 == 0) {
        (void)branch.Set(Key(row), zelk::core::Bytes(120, static_cast<uint8_t>(i)));
      } else {
        benchmark::DoNotOptimize(branch.Get(Key(row)));
      }
    }
    (void)branch.Write();
    return Micros(zelk::bench::ThreadCpuTime() - start);
  }

 private:
  static constexpr uint32_t kRows = 20'000;
  static zelk::core::Bytes Key(uint32_t i) {
    zelk::core::Bytes k(33, 0x93);
    for (int b = 0; b < 4; ++b) k[1 + b] = static_cast<uint8_t>(i >> (24 - 8 * b));
    return k;
  }
  zelk::chain::MemoryStore base_;
  uint64_t next_ = 1;
};

void PrintKinds(uint32_t miners, uint64_t epochs, const StoreSize& s, const Window& w) {
  std::printf("miners %u after %llu epochs: %llu rows, %llu bytes\n", miners,
              static_cast<unsigned long long>(epochs), static_cast<unsigned long long>(s.rows),
              static_cast<unsigned long long>(s.bytes));
  for (const auto& [kind, k] : s.kinds) {
    std::printf("  %-6s %10llu rows %12llu bytes\n", kind.c_str(),
                static_cast<unsigned long long>(k.rows), static_cast<unsigned long long>(k.bytes));
  }
  std::printf("  end-of-block steps over the %llu blocks before, mean us a block:\n",
              static_cast<unsigned long long>(w.blocks));
  constexpr std::string_view kEnd = "storagev2.end/";
  for (const auto& [name, us] : w.step_us) {
    if (!name.starts_with(kEnd)) continue;
    std::printf("    %-48s %10.1f\n", name.c_str() + kEnd.size(),
                w.blocks == 0 ? 0 : us / double(w.blocks));
  }
}

void BM_ChainState(benchmark::State& state, uint32_t miners) {
  for (auto _ : state) {
    SteadyNetworkOptions o;
    o.miners = miners;
    o.retention_seconds = flags.retention;
    auto net = SteadyNetwork::Start(o);
    if (!net) {
      state.SkipWithError(("start: " + net.error().Text()).c_str());
      return;
    }
    SteadyNetwork& n = **net;
    StoreSize early, late;
    Window early_window, late_window;
    Reference reference;
    for (const uint64_t mark : {flags.early, flags.late}) {
      Window& window = mark == flags.early ? early_window : late_window;
      // "After N epochs": the epoch clock has opened epoch N + 1.
      while (n.Epoch() <= mark) {
        auto cost = n.Step();
        if (!cost) {
          state.SkipWithError(("block: " + cost.error().Text()).c_str());
          return;
        }
        const uint64_t epoch = n.Epoch();
        if (epoch + 10 > mark && epoch <= mark) window.Add(*cost, reference.Run());
      }
      auto size = n.StorageStore();
      if (!size) {
        state.SkipWithError(("store: " + size.error().Text()).c_str());
        return;
      }
      (mark == flags.early ? early : late) = *size;
      if (flags.kinds) PrintKinds(miners, mark, *size, window);
    }
    const std::string e = std::to_string(flags.early), l = std::to_string(flags.late);
    state.counters["rows_" + e] = double(early.rows);
    state.counters["bytes_" + e] = double(early.bytes);
    state.counters["rows_" + l] = double(late.rows);
    state.counters["bytes_" + l] = double(late.bytes);
    state.counters["bytes_ratio"] = double(late.bytes) / double(early.bytes);
    state.counters["rows_ratio"] = double(late.rows) / double(early.rows);
    state.counters["end_us_" + e] = early_window.Mean();
    state.counters["end_us_" + l] = late_window.Mean();
    state.counters["end_max_us_" + e] = early_window.max_us;
    state.counters["end_max_us_" + l] = late_window.max_us;
    const double end_ratio = early_window.Mean() > 0 ? late_window.Mean() / early_window.Mean() : 0;
    const double ref_ratio =
        early_window.RefMean() > 0 ? late_window.RefMean() / early_window.RefMean() : 0;
    state.counters["end_ratio"] = end_ratio;
    state.counters["ref_ratio"] = ref_ratio;
    state.counters["end_over_ref_ratio"] = ref_ratio > 0 ? end_ratio / ref_ratio : 0;
    state.counters["blocks"] = double(n.Height());
    state.counters["proofs"] = double(n.ProofsSent());
    state.counters["proofs_refused"] = double(n.ProofsRefused());
    if (n.ProofsRefused() != 0) {
      std::printf("miners %u: %llu proofs refused, the last: %s\n", miners,
                  static_cast<unsigned long long>(n.ProofsRefused()), n.LastRefusal().c_str());
    }
  }
}

// Reads the flags of this benchmark from what Google Benchmark left; false on an unknown one.
bool ReadFlags(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](std::string_view name) -> const char* {
      return a.starts_with(name) ? argv[i] + name.size() : nullptr;
    };
    if (const char* v = value("--miners=")) {
      flags.miners.clear();
      for (const char* p = v; *p != '\0';) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(p, &end, 10);
        if (end == p) return false;
        flags.miners.push_back(static_cast<uint32_t>(n));
        p = *end == ',' ? end + 1 : end;
      }
    } else if (const char* v = value("--early=")) {
      flags.early = std::strtoull(v, nullptr, 10);
    } else if (const char* v = value("--late=")) {
      flags.late = std::strtoull(v, nullptr, 10);
    } else if (const char* v = value("--retention=")) {
      flags.retention = std::strtoll(v, nullptr, 10);
    } else if (a == "--kinds") {
      flags.kinds = true;
    } else {
      std::fprintf(stderr, "unknown flag %s\n", argv[i]);
      return false;
    }
  }
  return flags.early > 0 && flags.late > flags.early && !flags.miners.empty();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!ReadFlags(argc, argv)) return 2;
  for (uint32_t miners : flags.miners) {
    benchmark::RegisterBenchmark(("ChainState/miners:" + std::to_string(miners)).c_str(),
                                 [miners](benchmark::State& s) { BM_ChainState(s, miners); })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
