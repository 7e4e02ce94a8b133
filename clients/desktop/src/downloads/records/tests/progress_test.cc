/*
 * Checks the arithmetic behind progress display: splitting a file into chunks, counting finished
 * bytes, percentages, speed and time left. Expected values are worked out by hand for small files,
 * and extreme sizes show that the sums do not overflow.
 */
#include "clients/desktop/src/downloads/records/progress.h"

#include <gtest/gtest.h>

namespace zelk::desktop::downloads {
namespace {

constexpr uint64_t kMiB = 1 << 20;

TEST(ProgressTest, ChunkRangesCoverTheFileWithAShorterLastChunk) {
  const auto ranges = ChunkRanges(20 * kMiB, 8 * kMiB);
  ASSERT_EQ(ranges.size(), 3u);
  // Range ends are inclusive, so the third chunk runs from 16 MiB to the last byte, 20 MiB - 1.
  EXPECT_EQ(ranges[2].start, 16 * kMiB);
  EXPECT_EQ(ranges[2].end, 20 * kMiB - 1);
  EXPECT_EQ(ranges[1].end, 16 * kMiB - 1);
  EXPECT_TRUE(ChunkRanges(0, 8).empty());
  EXPECT_TRUE(ChunkRanges(5, 0).empty());
  // A chunk of 2^63 bytes fits twice, rounded up; adding the chunk size to the file size first
  // would overflow.
  EXPECT_EQ(ChunkRanges(UINT64_MAX, UINT64_MAX / 2 + 1).size(), 2u);
  EXPECT_EQ(ChunkCount(20 * kMiB, 8 * kMiB), 3u);
  EXPECT_EQ(ChunkCount(0, 8), 0u);
}

TEST(ProgressTest, BytesDoneCountsTheCompletedChunks) {
  // Chunk 0 gives 8 MiB and the short chunk 2 gives 4 MiB, 12 of 20 in all. Index 7 is past the
  // end and adds nothing.
  const ByteCounts c = CountCompletedBytes(20 * kMiB, 8 * kMiB, {0, 2, 7});
  EXPECT_EQ(c.bytes_done, 12 * kMiB);
  EXPECT_EQ(c.percent, 60u);
  EXPECT_EQ(c.completed_chunks, 2u);
  EXPECT_EQ(c.total_chunks, 3u);
  EXPECT_EQ(CountCompletedBytes(0, 8 * kMiB, {}).percent, 100u);
}

TEST(ProgressTest, ShardBytesUseThePlainSegmentLengths) {
  EXPECT_EQ(ShardBytesDone(10, 4, {0, 2}), 6u);
  EXPECT_EQ(PercentOf(6, 10), 60u);
  EXPECT_EQ(ShardBytesDone(10, 4, {0, 2, 9}), 6u);
  EXPECT_EQ(ShardBytesDone(10, 0, {0}), 0u);
  // Segment 0 is cut to the file's 10 bytes, and the offset of segment 3 would overflow, so it
  // counts as 0.
  EXPECT_EQ(ShardBytesDone(10, UINT64_MAX, {0, 3}), 10u);
  EXPECT_EQ(PercentOf(0, 0), 100u);
}

TEST(ProgressTest, RateAndTimeLeftComeFromTheCurrentRun) {
  // 100 MiB file resumed at 76 MiB, 4 MiB more in 2 s of this run.
  const Rate r = TransferRate(12'000, 10'000, 76 * kMiB, 80 * kMiB, 100 * kMiB);
  ASSERT_TRUE(r.bytes_per_second.has_value());
  // 4 MiB in 2 s is 2 MiB a second, and the 20 MiB left take 10 s. The 76 MiB from before do not
  // raise the speed.
  EXPECT_DOUBLE_EQ(*r.bytes_per_second, 2'097'152.0);
  EXPECT_EQ(r.eta_seconds, 10u);
  // No elapsed time gives no rate, no new bytes give no time left, and a start time of 0 gives no
  // rate.
  EXPECT_FALSE(TransferRate(10'000, 10'000, 0, 5, 10).bytes_per_second);
  EXPECT_FALSE(TransferRate(12'000, 10'000, 5, 5, 10).eta_seconds);
  EXPECT_FALSE(TransferRate(12'000, 0, 0, 5, 10).bytes_per_second);
}

TEST(ProgressTest, StatusesHaveTheirNames) {
  EXPECT_EQ(StatusText(DownloadStatus::kRunning), "running");
  EXPECT_EQ(StatusText(DownloadStatus::kPaused), "paused");
  EXPECT_EQ(StatusText(DownloadStatus::kCompleted), "completed");
  EXPECT_EQ(StatusText(DownloadStatus::kCancelled), "cancelled");
  EXPECT_EQ(StatusText(DownloadStatus::kError), "error");
}

}  // namespace
}  // namespace zelk::desktop::downloads
