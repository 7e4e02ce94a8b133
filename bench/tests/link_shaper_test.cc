// The emulated link's direction: delay, rate, a full queue and loss.
#include "bench/soak/link_shaper.h"

#include <gtest/gtest.h>

namespace zelk::bench {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using Time = LinkShaper::Time;

TEST(LinkShaperTest, FramesTravelTheDelayAfterLeavingAtTheRate) {
  // 8 Mbit/s: a 1,000-byte frame takes 1 ms to leave.
  LinkShaper s({.delay = milliseconds(30), .loss = 0, .rate_bits_per_s = 8e6}, 1);
  const Time t0 = milliseconds(1000);
  EXPECT_EQ(*s.Admit(t0, 1000), t0 + milliseconds(31));
  // A second frame at once waits for the first to leave; one long after does not wait.
  EXPECT_EQ(*s.Admit(t0, 1000), t0 + milliseconds(32));
  EXPECT_EQ(*s.Admit(t0 + milliseconds(500), 500), t0 + milliseconds(500) + microseconds(500) +
                                                       milliseconds(30));
}

TEST(LinkShaperTest, AFullQueueDropsAndOrderIsKept) {
  // 8 Mbit/s with a 10,000-byte queue: ten back-to-back 1,000-byte frames fit (the tenth waits
  // 9 ms, within the queue's 10 ms), the ones after them are dropped until the queue drains.
  LinkShaper s({.delay = milliseconds(5), .loss = 0, .rate_bits_per_s = 8e6, .queue_bytes = 10'000}, 1);
  const Time t0 = milliseconds(0);
  Time last{0};
  int passed = 0;
  for (int i = 0; i < 20; ++i) {
    if (auto at = s.Admit(t0, 1000)) {
      EXPECT_GT(*at, last);
      last = *at;
      ++passed;
    }
  }
  EXPECT_EQ(passed, 11);
  EXPECT_EQ(s.Dropped(), 9u);
  EXPECT_TRUE(s.Admit(t0 + milliseconds(20), 1000).has_value());
}

TEST(LinkShaperTest, LossIsTheLinksShareOfFramesAndTheSameForTheSameSeed) {
  LinkShaper a({.delay = milliseconds(1), .loss = 0.01, .rate_bits_per_s = 1e12}, 42);
  LinkShaper b({.delay = milliseconds(1), .loss = 0.01, .rate_bits_per_s = 1e12}, 42);
  for (int i = 0; i < 100'000; ++i) {
    const Time now = microseconds(10 * i);
    EXPECT_EQ(a.Admit(now, 100).has_value(), b.Admit(now, 100).has_value());
  }
  EXPECT_EQ(a.Lost(), b.Lost());
  EXPECT_GT(a.Lost(), 800u);
  EXPECT_LT(a.Lost(), 1200u);
  EXPECT_EQ(a.Dropped(), 0u);
}

}  // namespace
}  // namespace zelk::bench
