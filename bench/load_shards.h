// What the upload load drivers share: shards made from a fixed seed (so a plan and a run
// agree), the rate of a timed run and a runner of jobs a few at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace zelk::bench {

using LoadClock = std::chrono::steady_clock;

inline std::string Bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i + 4 <= n; i += 4) {
    const uint32_t v = rng();
    std::memcpy(&s[i], &v, 4);
  }
  return s;
}

inline double Mbps(size_t bytes, LoadClock::duration d) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

// Runs `n` jobs, `concurrency` at a time; false when any job failed.
template <typename Job>
bool RunAll(size_t n, size_t concurrency, Job job) {
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < concurrency; ++t) {
    threads.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < n;) {
        if (!job(i)) ok = false;
      }
    });
  }
  for (auto& t : threads) t.join();
  return ok;
}

}  // namespace zelk::bench
