#include "clients/desktop/src/downloads/ranged/segment_checks.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "clients/desktop/src/downloads/files/tests/temp_dir.h"
#include "clients/desktop/src/downloads/ranged/segment_verify.h"
#include "clients/desktop/src/downloads/ranged/tests/harness.h"
#include "clients/desktop/src/downloads/records/progress.h"
#include "clients/desktop/src/downloads/records/shard_layout.h"

namespace zelk::desktop::downloads {
namespace {

using testing::Content;
using testing::ErrorText;
using testing::kMiB;
using testing::MinorFaults;
using testing::TempDir;
using testing::WriteText;

struct Download {
  TempDir dir;
  std::string content;
  std::filesystem::path part;
  ExpectedRoots expected;

  Download(uint64_t size, uint64_t segment_size) : content(Content(size)) {
    part = dir.Path() / "f.part";
    WriteText(part, content);
    for (uint64_t at = 0; at < content.size(); at += segment_size) {
      const auto piece = std::string_view(content).substr(at, segment_size);
      expected.segment_roots.push_back(*SegmentRootOf(
          std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size())));
    }
    expected.file_root = MerkleRootOfTexts(expected.segment_roots);
  }
  void Flip(uint64_t at) {
    content[at] ^= 0x20;
    WriteText(part, content);
  }
};

// Waits until `checks` has read `n` segments back (they run on the check's own thread).
bool WaitChecked(const SegmentChecks& checks, size_t n) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (checks.SegmentsChecked() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Chunks smaller than segments, larger than them, and cut across them: every order of arrival
// ends in the whole file's answer, and a changed byte names its segment.
TEST(SegmentChecksTest, AnswersAsTheWholeFileCheckForEveryChunking) {
  struct Case {
    uint64_t size, segment, chunk;
  };
  for (const Case c : {Case{9 * kMiB + 17, 4 * kMiB, 1 * kMiB}, Case{9 * kMiB + 17, 4 * kMiB, 3 * kMiB},
                       Case{9 * kMiB + 17, 4 * kMiB, 16 * kMiB}, Case{17 * kMiB, 8 * kMiB, 5 * kMiB + 3}}) {
    SCOPED_TRACE(::testing::Message() << c.size << " " << c.segment << " " << c.chunk);
    Download d(c.size, c.segment);
    const uint64_t chunks = ChunkCount(c.size, c.chunk);
    {
      SegmentChecks checks(d.part, c.size, c.chunk, d.expected, {});
      for (uint64_t i = chunks; i-- > 0;) checks.ChunkWritten(i);  // last chunk first
      EXPECT_EQ(ErrorText(checks.Finish()), "");
      EXPECT_EQ(checks.SegmentsChecked(), d.expected.segment_roots.size());
    }
    d.Flip(c.size - 1);
    d.Flip(c.segment + 1);  // segment 1 and the last one: the first is the answer
    SegmentChecks checks(d.part, c.size, c.chunk, d.expected, {});
    for (uint64_t i = 0; i < chunks; ++i) checks.ChunkWritten(i);
    EXPECT_EQ(ErrorText(checks.Finish()), "downloaded segment 1 does not match its segment root");
  }
}

// A segment is read back as soon as its last chunk is written, while later chunks are still
// missing; the completion does not read it again.
TEST(SegmentChecksTest, ASegmentIsCheckedOnceItsChunksAreWritten) {
  Download d(12 * kMiB, 4 * kMiB);
  SegmentChecks checks(d.part, d.content.size(), 2 * kMiB, d.expected, {});
  checks.ChunkWritten(0);
  checks.ChunkWritten(2);
  checks.ChunkWritten(2);  // counted once
  EXPECT_EQ(checks.SegmentsChecked(), 0u);
  checks.ChunkWritten(1);  // segment 0 is whole
  ASSERT_TRUE(WaitChecked(checks, 1));
  // Changed after its check, segment 0 is not read again; segment 2, checked at the end, is.
  d.Flip(10);
  d.Flip(9 * kMiB);
  for (uint64_t i = 3; i < 6; ++i) checks.ChunkWritten(i);
  EXPECT_EQ(ErrorText(checks.Finish()), "downloaded segment 2 does not match its segment root");
}

// Segments whose chunks are all written are checked side by side: while one segment's check
// is held, the others completed with it are read, and each answer is still its own segment's.
TEST(SegmentChecksTest, SegmentsCompletedTogetherAreCheckedSideBySide) {
  Download d(12 * kMiB, 4 * kMiB);
  std::mutex mu;
  std::condition_variable cv;
  std::set<uint64_t> reading;
  bool released = false;
  auto read = [&](uint64_t index) -> core::Result<std::string> {
    {
      std::unique_lock lock(mu);
      reading.insert(index);
      cv.notify_all();
      if (index == 0) cv.wait(lock, [&] { return released; });
    }
    return SegmentRootInFile(d.part, d.content.size(), 4 * kMiB, index);
  };
  SegmentChecks checks(d.part, d.content.size(), 4 * kMiB, d.expected, {}, read);
  for (uint64_t i = 0; i < 3; ++i) checks.ChunkWritten(i);
  {
    std::unique_lock lock(mu);
    const bool all =
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return reading.size() == 3; });
    EXPECT_TRUE(all) << "segments read while segment 0 was held: " << reading.size() - 1;
    released = true;
    cv.notify_all();
  }
  EXPECT_EQ(ErrorText(checks.Finish()), "");
  EXPECT_EQ(checks.SegmentsChecked(), 3u);
}

// Segment after segment, a check reuses the memory of the one before: under the desktop's
// allocator settings (blocks of 1 MiB or more mapped when allocated and unmapped when freed), a
// segment's buffers taken afresh for each check cost a page fault per page, every segment. The
// whole-file check and the completion's check of the segments not checked early, each over 2
// and over 16 segments of 4 MiB: the page faults grow far less than the segments.
TEST(SegmentChecksTest, ChecksOfOneSegmentAfterAnotherReuseTheirMemory) {
  ASSERT_EQ(::mallopt(M_MMAP_THRESHOLD, 1 << 20), 1);
  const std::vector<std::pair<const char*, std::function<core::Status(const Download&)>>> checks = {
      {"the whole-file check",
       [](const Download& d) {
         return VerifyDownloadedFile(d.part, d.content.size(), d.expected.file_root,
                                     d.expected.segment_roots, 4 * kMiB);
       }},
      {"the completion's check",
       [](const Download& d) {
         SegmentChecks c(d.part, d.content.size(), 4 * kMiB, d.expected, {});
         return c.Finish();
       }},
  };
  for (const auto& [name, check] : checks) {
    SCOPED_TRACE(name);
    long faults[2] = {};
    for (int i = 0; i < 2; ++i) {
      const Download d((i == 0 ? 2 : 16) * 4 * kMiB, 4 * kMiB);
      const long before = MinorFaults();
      EXPECT_EQ(ErrorText(check(d)), "");
      faults[i] = MinorFaults() - before;
    }
    EXPECT_LT(faults[1], 3 * faults[0])
        << "2 segments: " << faults[0] << " faults, 16: " << faults[1];
  }
}

// Chunks written by an earlier run start their segments' checks at once; chunks never reported
// (a write by another run) leave their segments to the completion, which reads them.
TEST(SegmentChecksTest, EarlierChunksAreCheckedAtOnceAndUnreportedOnesAtTheEnd) {
  Download d(12 * kMiB, 4 * kMiB);
  SegmentChecks checks(d.part, d.content.size(), 4 * kMiB, d.expected, {0, 1});
  ASSERT_TRUE(WaitChecked(checks, 2));
  EXPECT_EQ(ErrorText(checks.Finish()), "");
  EXPECT_EQ(checks.SegmentsChecked(), 2u);  // the third was read by Finish only
}

// Without segment roots, or when no segment size fits them, the whole file is checked at the
// end with the whole-file check's answers.
TEST(SegmentChecksTest, WithoutUsableRootsTheWholeFileIsCheckedAtTheEnd) {
  Download d(9 * kMiB + 17, 4 * kMiB);
  ExpectedRoots root_only{d.expected.file_root, {}, std::nullopt};
  SegmentChecks by_file_root(d.part, d.content.size(), kMiB, root_only, {});
  for (uint64_t i = 0; i < 10; ++i) by_file_root.ChunkWritten(i);
  EXPECT_EQ(ErrorText(by_file_root.Finish()), "");
  EXPECT_EQ(by_file_root.SegmentsChecked(), 0u);

  ExpectedRoots four{"", {"a", "b", "c", "d"}, std::nullopt};
  SegmentChecks unfit(d.part, d.content.size(), kMiB, four, {});
  EXPECT_EQ(ErrorText(unfit.Finish()), "cannot verify download: no segment size fits 4 segment roots");

  d.Flip(5);
  SegmentChecks changed(d.part, d.content.size(), kMiB, root_only, {});
  EXPECT_EQ(ErrorText(changed.Finish()), "downloaded file does not match its file root");
}

// A part file that went away is a read error of the segment it stops, in segment order.
TEST(SegmentChecksTest, AMissingPartFileIsAReadError) {
  Download d(8 * kMiB, 4 * kMiB);
  std::filesystem::remove(d.part);
  SegmentChecks checks(d.part, d.content.size(), 4 * kMiB, d.expected, {});
  checks.ChunkWritten(1);
  const std::string error = ErrorText(checks.Finish());
  EXPECT_TRUE(error.starts_with("cannot read download temp file: ")) << error;
}

}  // namespace
}  // namespace zelk::desktop::downloads
