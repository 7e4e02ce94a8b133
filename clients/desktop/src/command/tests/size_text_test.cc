/*
 * Checks SizeText at zero, on both sides of 1 KiB and in each unit up to PiB, decimals included.
 */
#include "clients/desktop/src/command/size_text.h"

#include <gtest/gtest.h>

namespace zelk::desktop {
namespace {

// The page's formatSize gives the same texts for these sizes (its table in format/sizes.test.ts).
TEST(SizeTextTest, BinaryStepsWithBinaryUnits) {
  constexpr uint64_t kKiB = 1024, kMiB = kKiB << 10, kGiB = kMiB << 10, kTiB = kGiB << 10;
  // Some wants are rounded: 400,000,000,000 / 2^30 is about 372.53, so "372.5 GiB". A tenth of
  // 2,999 GiB loses a fraction of a byte in the integer division and still reads 299.9.
  const struct {
    uint64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {kKiB, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {100 * kKiB, "100 KiB"},
      {kMiB, "1.0 MiB"},
      {3 * kGiB / 2, "1.5 GiB"},
      {uint64_t{100} << 30, "100.0 GiB"},
      {(uint64_t{2999} << 30) / 10, "299.9 GiB"},
      {400'000'000'000, "372.5 GiB"},
      {kTiB, "1.00 TiB"},
      {9 * kTiB / 4, "2.25 TiB"},
      {kTiB << 10, "1.00 PiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeText(c.bytes), c.want) << c.bytes;
}

}  // namespace
}  // namespace zelk::desktop
