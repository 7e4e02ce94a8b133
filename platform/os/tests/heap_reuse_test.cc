#include "platform/os/heap_reuse.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <memory>
#include <thread>

#include "platform/core/sanitizers.h"

namespace zelk::os {
namespace {

long MinorFaults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// The page faults of one request's buffers: two blocks of `size` bytes at once (a body and
// the shard decoded from it), filled, then freed.
long FaultsOfOneRound(size_t size) {
  const long before = MinorFaults();
  {
    auto body = std::make_unique_for_overwrite<unsigned char[]>(size);
    auto shard = std::make_unique_for_overwrite<unsigned char[]>(size);
    std::memset(body.get(), 1, size);
    std::memset(shard.get(), 2, size);
    asm volatile("" : : "r"(body.get()), "r"(shard.get()) : "memory");
  }
  return MinorFaults() - before;
}

TEST(HeapReuseTest, AFreedLargeBlockIsReusedWithItsPagesInPlace) {
  if (core::kAnySanitizer) {
    // A sanitizer brings its own allocator, which the C library's settings do not reach: its
    // large blocks are fresh mappings whatever the process asks.
    GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
  }
  ASSERT_TRUE(ReuseLargeAllocations());
  constexpr size_t kSize = size_t{12} << 20;
  (void)FaultsOfOneRound(kSize);  // the heap grows once
  const long pages = static_cast<long>(2 * kSize / 4096);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Fresh mappings, or a heap trimmed after the free, fault in every page again (6,144).
    EXPECT_LT(FaultsOfOneRound(kSize), pages / 10);
  }
}

TEST(HeapReuseTest, ReturnedPagesAreFaultedInAgain) {
  if (core::kAnySanitizer) GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
  ASSERT_TRUE(ReuseLargeAllocations());
  constexpr size_t kSize = size_t{12} << 20;
  (void)FaultsOfOneRound(kSize);
  const long pages = static_cast<long>(2 * kSize / 4096);
  ASSERT_LT(FaultsOfOneRound(kSize), pages / 10);  // kept in the heap
  EXPECT_TRUE(ReturnFreeHeap());
  // Given back: the next round takes fresh pages, most of the 6,144 again.
  EXPECT_GT(FaultsOfOneRound(kSize), pages / 2);
  EXPECT_LT(FaultsOfOneRound(kSize), pages / 10);  // and keeps them for the round after
}

TEST(HeapReuseTest, AnotherThreadsFreedBlocksAreReturnedToo) {
  if (core::kAnySanitizer) GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
  ASSERT_TRUE(ReuseLargeAllocations());
  constexpr size_t kSize = size_t{12} << 20;
  const long pages = static_cast<long>(2 * kSize / 4096);
  long kept = 0, again = 0;
  std::thread worker([&] {
    (void)FaultsOfOneRound(kSize);
    kept = FaultsOfOneRound(kSize);
    ASSERT_TRUE(ReturnFreeHeap());
    again = FaultsOfOneRound(kSize);
  });
  worker.join();
  EXPECT_LT(kept, pages / 10);
  // A thread of its own would have an arena of its own, whose free top no trim reaches.
  EXPECT_GT(again, pages / 2);
}

}  // namespace
}  // namespace zelk::os
