/*
 * Runs ShardServeLine with real threads to check its limit on turns, its arrival order and its
 * bounded queue. Take has three outcomes: an empty optional when the read gave up, a null pointer
 * when it is served without a turn, and a non-null pointer that holds a turn until it is reset.
 * The tests poll the line's counts before each next step, so that the order of arrival is known
 * and not left to thread scheduling.
 */
#include "cmd/zelk-miner/intake/shard_serve_line.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace zelk::miner {
namespace {

using std::chrono::milliseconds;
using Taken = std::optional<std::shared_ptr<void>>;

// Waits (generously) until `done` holds.
template <typename F>
bool Within(F done, std::chrono::seconds wait = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (!done() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  // Checked once more after the deadline, so a condition that came true during the last sleep
  // still counts.
  return done();
}

// A read waiting in `line` on a thread of its own, in the line once this returns.
std::future<Taken> Waiter(ShardServeLine& line, size_t place, std::atomic<bool>* gone = nullptr) {
  // A deferred launch would not run until get() and so would never join the line. The thread keeps
  // a reference to `line` and the pointer `gone`, so both must outlive it.
  auto taken = std::async(std::launch::async, [&line, gone] {
    return line.Take([gone] { return gone != nullptr && gone->load(); }, http::CancelToken());
  });
  // `place` is the queue length including this read; waiting for it fixes the order in which
  // successive calls join.
  EXPECT_TRUE(Within([&] { return line.Waiting() == place; }));
  return taken;
}

bool Ready(std::future<Taken>& f, milliseconds wait = milliseconds(0)) {
  return f.wait_for(wait) == std::future_status::ready;
}

TEST(ShardServeLineTest, ReadsBeyondTheTurnsWaitAndTakeTheirsInTheOrderTheyCame) {
  ShardServeLine line({.at_once = 2, .waiting = 8});
  std::vector<Taken> first;
  for (int i = 0; i < 2; ++i) {
    first.push_back(line.Take(nullptr, http::CancelToken()));
    ASSERT_TRUE(first.back() && *first.back());
  }
  EXPECT_EQ(line.Serving(), 2);
  auto second = Waiter(line, 1);
  auto third = Waiter(line, 2);
  auto fourth = Waiter(line, 3);
  EXPECT_FALSE(Ready(second, milliseconds(300)));
  // One turn freed admits one read: the second goes in while the third and fourth keep waiting.
  first[1].reset();
  ASSERT_TRUE(Within([&] { return Ready(second); }));
  EXPECT_FALSE(Ready(third, milliseconds(300)));
  EXPECT_FALSE(Ready(fourth));
  first[0].reset();
  Taken second_turn = second.get();
  ASSERT_TRUE(second_turn && *second_turn);
  // The second read's turn was kept until here. With first[0] that makes two turns given back,
  // enough for both the third and the fourth.
  second_turn->reset();
  ASSERT_TRUE(Within([&] { return Ready(third) && Ready(fourth); }));
  Taken t3 = third.get(), t4 = fourth.get();
  EXPECT_TRUE(t3 && *t3 && t4 && *t4);
  EXPECT_EQ(line.Serving(), 2);
  EXPECT_EQ(line.Waiting(), 0u);
  t3->reset();
  t4->reset();
  EXPECT_EQ(line.Serving(), 0);
}

TEST(ShardServeLineTest, AReadWhoseClientWentAwayLeavesTheLineAndAFullLineServesBesideIt) {
  struct Case {
    const char* name;
    bool cancel;  // the server gives up on the read; else its client goes away
  };
  for (const Case& c : {Case{"client gone", false}, Case{"server gave up", true}}) {
    SCOPED_TRACE(c.name);
    ShardServeLine line({.at_once = 1, .waiting = 2});
    Taken held = line.Take(nullptr, http::CancelToken());
    ASSERT_TRUE(held && *held);
    std::atomic<bool> gone{false};
    http::CancelToken token;
    // Started directly because Waiter passes a token of its own, and this read must be cancellable
    // through `token`.
    auto leaving = std::async(std::launch::async, [&] {
      return line.Take([&] { return gone.load(); }, token);
    });
    ASSERT_TRUE(Within([&] { return line.Waiting() == 1; }));
    auto staying = Waiter(line, 2);
    // The line is full: the next read is served at once, without a turn.
    Taken beside = line.Take(nullptr, http::CancelToken());
    ASSERT_TRUE(beside.has_value());
    // Present but null: the read may go ahead, yet holds no turn, so Serving stays at 1.
    EXPECT_EQ(*beside, nullptr);
    EXPECT_EQ(line.Serving(), 1);
    if (c.cancel) {
      token.Cancel();
    } else {
      gone = true;
    }
    ASSERT_TRUE(Within([&] { return leaving.wait_for(milliseconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(leaving.get().has_value());
    EXPECT_EQ(line.Waiting(), 1u);
    // A departure shortens the queue but frees no turn, so the remaining read still waits for
    // `held`.
    EXPECT_FALSE(Ready(staying, milliseconds(200)));
    // The freed turn must reach `staying`, skipping the departed read that had been ahead of it.
    held->reset();
    Taken next = staying.get();
    EXPECT_TRUE(next && *next);
  }
}

}  // namespace
}  // namespace zelk::miner
