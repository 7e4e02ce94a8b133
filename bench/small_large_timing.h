// The timing of the benchmarks that compare one operation on a small and a large store: both
// run in turns over the benchmark's iterations, and the run reports each one's mean time and
// "large_over_small", the ratio the benchmark's goal bounds. The times are the calling
// thread's CPU time, so that other work on the machine does not move the ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <string>

namespace zelk::bench {

// `small` and `large` answer whether they did their work; one that did not ends the run with
// `failure` as its error. The mean times are reported under `small_name` and `large_name`.
template <typename Small, typename Large>
void TimeSmallAndLarge(benchmark::State& state, Small&& small, Large&& large,
                       const std::string& small_name, const std::string& large_name,
                       const char* failure) {
  const auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  std::chrono::nanoseconds small_time{}, large_time{};
  for (auto _ : state) {
    const auto t0 = now();
    const bool a = small();
    const auto t1 = now();
    const bool b = large();
    const auto t2 = now();
    if (!a || !b) {
      state.SkipWithError(failure);
      return;
    }
    small_time += t1 - t0;
    large_time += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double small_us = std::chrono::duration<double, std::micro>(small_time).count() / n;
  const double large_us = std::chrono::duration<double, std::micro>(large_time).count() / n;
  state.counters[small_name] = benchmark::Counter(small_us);
  state.counters[large_name] = benchmark::Counter(large_us);
  state.counters["large_over_small"] = benchmark::Counter(large_us / small_us);
}

}  // namespace zelk::bench
