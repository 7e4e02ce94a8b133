#include "platform/http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelk::http {
namespace {

// A gate the tasks wait on until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

bool WaitFor(const std::atomic<int>& value, int want) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (value.load() != want && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return value.load() == want;
}

TEST(WorkerPoolTest, BoundsThreadsAndQueueAndRefusesPastThem) {
  Gate gate;
  std::atomic<int> ran{0}, started{0}, refused{0};
  WorkerPool pool(2, 2);
  auto task = [&] {
    return WorkerPool::Task{.run = [&] { ++started; gate.Wait(); ++ran; },
                            .refuse = [&] { ++refused; }};
  };
  for (int i = 0; i < 2; ++i) pool.Submit(task());
  ASSERT_TRUE(WaitFor(started, 2));
  for (int i = 0; i < 2; ++i) pool.Submit(task());  // wait in the queue
  EXPECT_EQ(pool.Queued(), 2u);
  EXPECT_EQ(pool.Threads(), 2u);
  pool.Submit(task());  // past the queue: refused at once, on this thread
  EXPECT_EQ(refused.load(), 1);
  gate.Open();
  EXPECT_TRUE(WaitFor(ran, 4));
  EXPECT_EQ(refused.load(), 1);
}

TEST(WorkerPoolTest, AThreadThatCannotStartIsNotFatal) {
  Gate gate;
  std::atomic<int> ran{0}, refused{0}, starts{0};
  std::atomic<bool> allow{false};
  WorkerPool pool(4, 8, [&](std::function<void()> body) -> core::Status {
    ++starts;
    if (!allow) return core::Fail("start thread: Resource temporarily unavailable");
    return StartDetachedThread(std::move(body));
  });
  auto task = [&] {
    return WorkerPool::Task{.run = [&] { gate.Wait(); ++ran; }, .refuse = [&] { ++refused; }};
  };
  {
    SCOPED_TRACE("no thread at all: the task is refused");
    pool.Submit(task());
    EXPECT_EQ(refused.load(), 1);
    EXPECT_EQ(pool.Threads(), 0u);
    EXPECT_EQ(pool.Queued(), 0u);
  }
  {
    SCOPED_TRACE("one thread runs: a task whose thread fails waits for it");
    allow = true;
    pool.Submit(task());
    allow = false;
    pool.Submit(task());
    EXPECT_EQ(refused.load(), 1);
    EXPECT_EQ(pool.Threads(), 1u);
    gate.Open();
    EXPECT_TRUE(WaitFor(ran, 2));
  }
  EXPECT_GE(starts.load(), 3);
}

// Tasks from one submitter run in the order they came, however they were batched on their way.
TEST(WorkerPoolTest, OneThreadRunsTasksInTheOrderTheyCame) {
  Gate gate;
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> ran{0};
  WorkerPool pool(1, 100);
  pool.Submit({.run = [&] { gate.Wait(); }, .refuse = {}});
  for (int i = 0; i < 50; ++i) {
    pool.Submit({.run =
                     [&, i] {
                       std::lock_guard lock(mu);
                       order.push_back(i);
                       ++ran;
                     },
                 .refuse = {}});
  }
  gate.Open();
  ASSERT_TRUE(WaitFor(ran, 50));
  std::lock_guard lock(mu);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

// Threads last between bursts of work: one woken for a task another thread took first waits
// again instead of ending, and no burst starts threads beyond the limit (a thread's start
// costs a clone and a stack's mapping on the submitting I/O thread).
TEST(WorkerPoolTest, ThreadsOutliveBurstsOfWork) {
  std::atomic<int> starts{0}, ran{0};
  WorkerPool pool(4, 1000, [&](std::function<void()> body) {
    ++starts;
    return StartDetachedThread(std::move(body));
  });
  int want = 0;
  for (int burst = 0; burst < 200; ++burst) {
    for (int i = 0; i < 6; ++i) pool.Submit({.run = [&] { ++ran; }, .refuse = {}});
    want += 6;
    ASSERT_TRUE(WaitFor(ran, want));
  }
  EXPECT_LE(starts.load(), 4);
  EXPECT_EQ(pool.Threads(), static_cast<size_t>(starts.load()));
}

// Submitters on several threads at once, as the I/O threads are: every task runs once, none is
// lost on its way to a waiting thread, and the pool's end refuses nothing that was taken.
TEST(WorkerPoolTest, TasksFromManySubmittersAtOnceAllRunOnce) {
  constexpr int kSubmitters = 4, kEach = 2000;
  std::atomic<int> ran{0}, refused{0};
  {
    WorkerPool pool(8, kSubmitters * kEach);
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s) {
      submitters.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          pool.Submit({.run = [&] { ++ran; }, .refuse = [&] { ++refused; }});
          if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
    }
    for (auto& t : submitters) t.join();
    EXPECT_TRUE(WaitFor(ran, kSubmitters * kEach));
    EXPECT_EQ(pool.Queued(), 0u);
  }
  EXPECT_EQ(refused.load(), 0);
}

// The pool's end refuses what still waits and returns once the running tasks are done.
TEST(WorkerPoolTest, EndingRefusesWhatWaitsAndWaitsForWhatRuns) {
  Gate gate;
  std::atomic<int> started{0}, ran{0}, refused{0};
  auto pool = std::make_unique<WorkerPool>(2, 10);
  for (int i = 0; i < 5; ++i) {
    pool->Submit({.run = [&] { ++started; gate.Wait(); ++ran; }, .refuse = [&] { ++refused; }});
  }
  ASSERT_TRUE(WaitFor(started, 2));
  std::thread ender([&] { pool.reset(); });
  EXPECT_TRUE(WaitFor(refused, 3));
  gate.Open();
  ender.join();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(started.load(), 2);
}

}  // namespace
}  // namespace zelk::http
