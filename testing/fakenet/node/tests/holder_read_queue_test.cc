// The gateway's turns to read from a miner behind a NAT: first come first served, a bounded
// line, a wait that ends, a client that left.
#include "testing/fakenet/node/holder_read_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "testing/fakenet/node/testing/wait_until.h"

namespace zelk::fakenet {
namespace {

using Clock = HolderReadQueue::Clock;
using Refusal = HolderReadQueue::Refusal;

// Deadlines are points in time, not durations, so the wait starts to count when this is called;
// inside a thread's lambda that is when the thread runs, not when it was launched.
Clock::time_point In(std::chrono::milliseconds ms) { return Clock::now() + ms; }

TEST(HolderReadQueueTest, ReadsBeyondTheTurnsWaitAndGoInTheOrderTheyCame) {
  HolderReadQueue queue({.reads_at_once = 2, .waiting = 8});
  // Held in an optional so that reset() can give the turn back in the middle of the test.
  std::optional<HolderReadQueue::Turn> a(queue.Take("m", In(std::chrono::seconds(1))).value());
  std::optional<HolderReadQueue::Turn> b(queue.Take("m", In(std::chrono::seconds(1))).value());
  // Another holder's line is its own.
  EXPECT_TRUE(queue.Take("other", In(std::chrono::milliseconds(0))).has_value());
  // The turn taken for "other" was a temporary and ended with its statement; only a and b are
  // still held here.
  EXPECT_EQ(queue.Reading("m"), 2);
  std::mutex order_mu;
  std::vector<int> order;
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 4; ++i) {
    // The next read starts only after this one is seen in the line, which fixes the order of
    // arrival. Without that wait the threads could queue in any order.
    waiters.push_back(std::async(std::launch::async, [&, i] {
      auto turn = queue.Take("m", In(std::chrono::seconds(20)));
      ASSERT_TRUE(turn.has_value());
      // The lock is declared after the turn, so it is destroyed first: the index is recorded while
      // the turn is still held, before the next reader can get it.
      std::lock_guard lock(order_mu);
      order.push_back(i);
    }));
    ASSERT_TRUE(testing::WaitUntil([&] { return queue.Waiting("m") == size_t(i + 1); }));
  }
  // Only one of the two turns is given back. With b still held, the four waiters pass that single
  // turn along one at a time, so the recorded order is the order served.
  a.reset();
  for (auto& w : waiters) w.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(queue.Reading("m"), 1);
  b.reset();
  EXPECT_EQ(queue.Lines(), 0u);
  const HolderReadQueue::Counts counts = queue.counts();
  // a, b, the one for "other" and the four waiters make 7; only the last four had to wait.
  EXPECT_EQ(counts.turns, 7u);
  EXPECT_EQ(counts.waited, 4u);
  EXPECT_EQ(counts.line_full + counts.timed_out + counts.client_gone, 0u);
}

TEST(HolderReadQueueTest, AReadGetsNoTurnWhenTheLineIsFullItsTimeEndsOrItsClientHasGone) {
  struct Case {
    const char* name;
    size_t waiting_before;  // reads already waiting
    std::chrono::milliseconds wait;
    bool gone;
    Refusal refusal;
  };
  const Case cases[] = {
      {"the line is full", 2, std::chrono::seconds(5), false, Refusal::kLineFull},
      {"all lines are full", 3, std::chrono::seconds(5), false, Refusal::kAllLinesFull},
      {"its time ends", 0, std::chrono::milliseconds(150), false, Refusal::kTimedOut},
      {"its client has gone", 0, std::chrono::seconds(5), true, Refusal::kClientGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One turn per holder, so the turns taken below make every later read of either holder wait or
    // be refused.
    HolderReadQueue queue({.reads_at_once = 1, .waiting = 2, .waiting_in_all = 3});
    // The reads already waiting: in this holder's line, and for all lines full, two more in
    // another holder's.
    std::optional<HolderReadQueue::Turn> other(
        queue.Take("other", In(std::chrono::seconds(1))).value());
    std::optional<HolderReadQueue::Turn> reading(queue.Take("m", In(std::chrono::seconds(1))).value());
    std::atomic<bool> release{false};
    std::vector<std::future<bool>> before;
    for (size_t i = 0; i < c.waiting_before; ++i) {
      // For all lines full, the first read waits for "m" and the next two for "other". That makes
      // 3 in all, while the line of "m" holds 1 of its 2, so only the total can refuse the next
      // read.
      const std::string holder = c.refusal == Refusal::kAllLinesFull && i > 0 ? "other" : "m";
      before.push_back(std::async(std::launch::async, [&, holder] {
        return queue.Take(holder, In(std::chrono::seconds(20)), [&] { return release.load(); })
            .has_value();
      }));
      ASSERT_TRUE(testing::WaitUntil(
          [&] { return queue.Waiting("m") + queue.Waiting("other") == i + 1; }));
    }
    const auto asked = Clock::now();
    std::atomic<bool> gone{false};
    auto taken = std::async(std::launch::async, [&] {
      return queue.Take("m", asked + c.wait, [&] { return gone.load(); });
    });
    // The client leaves only once its read is in the line, so this tests the end of a wait under
    // way, not a refusal on arrival.
    if (c.gone) {
      ASSERT_TRUE(testing::WaitUntil([&] { return queue.Waiting("m") == 1; }));
      gone = true;
    }
    auto got = taken.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.refusal);
    const HolderReadQueue::Counts counts = queue.counts();
    EXPECT_EQ(counts.line_full, c.refusal == Refusal::kLineFull ? 1u : 0u);
    EXPECT_EQ(counts.all_lines_full, c.refusal == Refusal::kAllLinesFull ? 1u : 0u);
    EXPECT_EQ(counts.timed_out, c.refusal == Refusal::kTimedOut ? 1u : 0u);
    EXPECT_EQ(counts.client_gone, c.refusal == Refusal::kClientGone ? 1u : 0u);
    // Well under the 5 s deadlines, so a full line or a departed client must be answered without
    // waiting for the deadline.
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2));
    // A refused read leaves nothing behind in the line.
    EXPECT_EQ(queue.Waiting("m") + queue.Waiting("other"), c.waiting_before);
    // The waiting reads are ended as gone and joined while both turns are still held. Were the
    // turns given back first, a waiter could get one and return true.
    release = true;
    for (auto& b : before) EXPECT_FALSE(b.get());
    reading.reset();
    other.reset();
    EXPECT_EQ(queue.Lines(), 0u);
  }
}

TEST(HolderReadQueueTest, ARefusalNamesWhyTheReadGotNoTurn) {
  const HolderReadQueue::Limits limits{.reads_at_once = 2, .waiting = 16, .waiting_in_all = 96};
  EXPECT_EQ(RefusalText(Refusal::kLineFull, limits, std::chrono::seconds(10)),
            "busy (the gateway reads 2 shards of it and 16 more wait)");
  EXPECT_EQ(RefusalText(Refusal::kAllLinesFull, limits, std::chrono::seconds(10)),
            "busy (96 of the gateway's reads of miners behind a NAT wait)");
  // A limit of whole seconds is written in seconds, any other in milliseconds, as 2500 ms is
  // below.
  EXPECT_EQ(RefusalText(Refusal::kTimedOut, limits, std::chrono::seconds(10)),
            "busy (no turn to read within 10 s)");
  EXPECT_EQ(RefusalText(Refusal::kTimedOut, limits, std::chrono::milliseconds(2500)),
            "busy (no turn to read within 2500 ms)");
  EXPECT_EQ(RefusalText(Refusal::kClientGone, limits, std::chrono::seconds(10)),
            "the client has gone");
  HolderReadQueue::Counts counts;
  counts.turns = 812;
  counts.waited = 143;
  // 4250 ms is 4.25 s, halfway between two tenths; the text expected below gives 4.2.
  counts.longest_wait = std::chrono::milliseconds(4250);
  counts.timed_out = 1;
  counts.client_gone = 3;
  EXPECT_EQ(CountsText(counts),
            "812 turns (143 after a wait, the longest 4.2 s); refused: 0 with the line full, 0 "
            "with all lines full, 1 without a turn in time, 3 whose client had gone");
}

}  // namespace
}  // namespace zelk::fakenet
