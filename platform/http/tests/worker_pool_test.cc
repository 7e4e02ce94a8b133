#include "platform/http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

}  // namespace
}  // namespace zelk::http
