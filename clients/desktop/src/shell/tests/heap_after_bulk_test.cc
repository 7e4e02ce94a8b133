// The heap goes back once per burst of bulk channel traffic, after the burst is over.
#include "clients/desktop/src/shell/heap_after_bulk.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>

namespace zelk::desktop {
namespace {

using namespace std::chrono_literals;

// Runs the default main loop for `span`.
void RunLoopFor(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
}

TEST(HeapAfterBulkTest, GivesBackOnceAfterABurstEnds) {
  int given = 0;
  HeapAfterBulk heap([&] { ++given; }, 60ms);
  // A burst of bulk messages 20 ms apart for about 200 ms: nothing while it goes on.
  for (int i = 0; i < 10; ++i) {
    heap.Note(HeapAfterBulk::kBulkBytes);
    RunLoopFor(20ms);
  }
  EXPECT_EQ(given, 0);
  RunLoopFor(150ms);
  EXPECT_EQ(given, 1);
  RunLoopFor(150ms);
  EXPECT_EQ(given, 1);
  // The next burst gives back once more.
  heap.Note(5 * HeapAfterBulk::kBulkBytes);
  RunLoopFor(150ms);
  EXPECT_EQ(given, 2);
}

TEST(HeapAfterBulkTest, SmallMessagesNeverGiveBack) {
  int given = 0;
  HeapAfterBulk heap([&] { ++given; }, 20ms);
  for (int i = 0; i < 5; ++i) heap.Note(HeapAfterBulk::kBulkBytes - 1);
  RunLoopFor(100ms);
  EXPECT_EQ(given, 0);
}

TEST(HeapAfterBulkTest, ATimerPendingAtDestructionNeverFires) {
  int given = 0;
  {
    HeapAfterBulk heap([&] { ++given; }, 20ms);
    heap.Note(HeapAfterBulk::kBulkBytes);
  }
  RunLoopFor(80ms);
  EXPECT_EQ(given, 0);
}

}  // namespace
}  // namespace zelk::desktop
