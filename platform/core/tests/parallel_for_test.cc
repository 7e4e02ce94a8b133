#include "platform/core/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zelk::core {
namespace {

TEST(ParallelForTest, RunsEveryIterationOnce) {
  for (size_t count : {0, 1, 2, 3, 7, 64, 1000}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> runs(count);
    ParallelFor(count, [&](size_t i) { runs[i].fetch_add(1); });
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  }
}

// A loop inside a loop, and many callers at once: the callers' own work keeps every loop
// going even when the shared threads are all taken.
TEST(ParallelForTest, NestedLoopsAndConcurrentCallers) {
  std::atomic<size_t> total{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 16; ++t) {
    callers.emplace_back([&] {
      ParallelFor(8, [&](size_t) { ParallelFor(50, [&](size_t) { total.fetch_add(1); }); });
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(total.load(), 16u * 8u * 50u);
}

TEST(ParallelForTest, UsesSeveralThreadsWhenThereAreProcessors) {
  if (ComputeThreads() < 2) GTEST_SKIP() << "one processor";
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  // Each iteration waits for a second one to be running at the same time (or for the others
  // to finish), so a loop that ran on one thread alone would see at most one inside.
  ParallelFor(ComputeThreads(), [&](size_t) {
    const int now = inside.fetch_add(1) + 1;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    for (int spin = 0; spin < 200000 && most.load() < 2; ++spin) std::this_thread::yield();
    inside.fetch_sub(1);
  });
  EXPECT_GE(most.load(), 2);
}

TEST(ParallelForTest, LimitOfOneKeepsTheLoopOnTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  {
    ScopedComputeLimit limit(1);
    ParallelFor(256, [&](size_t) {
      if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
    });
  }
  EXPECT_EQ(elsewhere.load(), 0);
}

}  // namespace
}  // namespace zelk::core
