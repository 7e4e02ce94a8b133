#include "platform/http/hand_back.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <thread>
#include <vector>

namespace zelk::http {
namespace {

// Steps posted from many threads at once all run, on the loop's thread, each thread's in the
// order it posted them.
TEST(HandBackTest, StepsFromManyThreadsRunOnTheLoopInTheirOrder) {
  boost::asio::io_context io(1);
  auto work = boost::asio::make_work_guard(io);
  std::thread::id loop_thread;
  std::thread loop([&] {
    loop_thread = std::this_thread::get_id();
    io.run();
  });
  constexpr int kThreads = 8, kSteps = 2000;
  std::vector<int> last(kThreads, -1);  // touched on the loop's thread only
  std::atomic<int> ran{0}, out_of_order{0}, elsewhere{0};
  {
    HandBack back(io);
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < kSteps; ++i) {
          back.Post([&, t, i] {
            if (std::this_thread::get_id() != loop_thread) ++elsewhere;
            if (last[t] != i - 1) ++out_of_order;
            last[t] = i;
            ++ran;
          });
        }
      });
    }
    for (auto& p : posters) p.join();
    for (int i = 0; i < 1000 && ran < kThreads * kSteps; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    work.reset();
    io.stop();
    loop.join();
  }
  EXPECT_EQ(ran.load(), kThreads * kSteps);
  EXPECT_EQ(out_of_order.load(), 0);
  EXPECT_EQ(elsewhere.load(), 0);
}

// Steps still waiting when the loop stops are dropped with the hand-back, not leaked: what
// they hold is released.
TEST(HandBackTest, StepsLeftAtTheEndAreReleased) {
  boost::asio::io_context io(1);
  auto held = std::make_shared<int>(7);
  {
    HandBack back(io);
    back.Post([held] {});
    EXPECT_EQ(held.use_count(), 2);
  }
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace zelk::http
