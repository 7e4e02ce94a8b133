/*
 * Checks a counted set of slots: TryAcquire answers at once, Acquire waits up to the limit given
 * at construction, and SlotHold gives a slot back when its scope ends.
 */
#include "cmd/zelk-miner/intake/slots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zelk::miner {
namespace {

using std::chrono::milliseconds;

TEST(SlotsTest, TryAcquireNeverWaits) {
  Slots slots(2, milliseconds(5000));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(slots.TryAcquire());
  EXPECT_TRUE(slots.TryAcquire());
  EXPECT_FALSE(slots.TryAcquire());
  // The 1 s bound lies well below the 5 s wait, so a TryAcquire that waited would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000));
  slots.Release();
  EXPECT_TRUE(slots.TryAcquire());
}

TEST(SlotsTest, AcquireWaitsForAReleaseWithinItsWait) {
  Slots slots(1, milliseconds(10000));
  ASSERT_TRUE(slots.TryAcquire());
  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(50));
    slots.Release();
  });
  EXPECT_TRUE(slots.Acquire(http::CancelToken()));
  releaser.join();
  // The one released slot went to Acquire, so none is left.
  EXPECT_FALSE(slots.TryAcquire());
}

TEST(SlotsTest, AcquireGivesUpAfterItsWait) {
  Slots slots(1, milliseconds(50));
  ASSERT_TRUE(slots.Acquire(http::CancelToken()));
  EXPECT_FALSE(slots.Acquire(http::CancelToken()));
  slots.Release();
  EXPECT_TRUE(slots.Acquire(http::CancelToken()));
}

TEST(SlotsTest, AcquireRefusesAnEndedRequest) {
  Slots slots(1, milliseconds(50));
  http::CancelToken ended;
  ended.Cancel();
  // The slot is free, so only the cancelled token can cause this refusal.
  EXPECT_FALSE(slots.Acquire(ended));
  // The refusal took no slot.
  EXPECT_TRUE(slots.TryAcquire());
}

TEST(SlotsTest, HoldGivesTheSlotBack) {
  Slots slots(1);
  // SlotHold is handed a slot already taken; with just one slot, the last TryAcquire succeeds only
  // if the hold released it.
  ASSERT_TRUE(slots.TryAcquire());
  { SlotHold hold(slots); }
  EXPECT_TRUE(slots.TryAcquire());
}

}  // namespace
}  // namespace zelk::miner
