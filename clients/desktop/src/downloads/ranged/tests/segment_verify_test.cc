#include "clients/desktop/src/downloads/ranged/segment_verify.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include "clients/desktop/src/downloads/files/tests/temp_dir.h"
#include "clients/desktop/src/downloads/ranged/tests/harness.h"
#include "clients/desktop/src/downloads/records/shard_layout.h"
#include "erasure/code.h"
#include "erasure/segment.h"
#include "platform/core/hex.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/shard_hash.h"

namespace zelk::desktop::downloads {
namespace {

using testing::Content;
using testing::ErrorText;
using testing::kMiB;
using testing::MinorFaults;
using testing::TempDir;
using testing::WriteText;

// The segment root as the upload computes it: six shards, each hashed, the hashes' root.
std::string UploadRoot(std::string_view segment) {
  auto code = erasure::Code::New(4, 2).value();
  auto shards = erasure::EncodeSegment(
      code, std::span(reinterpret_cast<const uint8_t*>(segment.data()), segment.size())).value();
  EXPECT_EQ(shards.size(), 6u);
  std::vector<storage::Hash> hashes;
  for (const auto& s : shards) hashes.push_back(storage::ShardHash(s));
  auto root = storage::MerkleRoot(hashes);
  return core::HexEncode(core::ByteView(root.data(), root.size()));
}

TEST(SegmentVerifyTest, EverySegmentIsCheckedAgainstItsRoot) {
  TempDir dir;
  const std::string content = Content(9 * kMiB + 17);  // three 4 MiB segments
  const auto file = dir.Path() / "f";
  WriteText(file, content);
  std::vector<std::string> roots;
  for (uint64_t at = 0; at < content.size(); at += 4 * kMiB) {
    roots.push_back(UploadRoot(std::string_view(content).substr(at, 4 * kMiB)));
  }
  const std::string file_root = MerkleRootOfTexts(roots);
  EXPECT_EQ(ErrorText(VerifyDownloadedFile(file, content.size(), file_root, roots, std::nullopt)), "");
  EXPECT_EQ(ErrorText(VerifyDownloadedFile(file, content.size(), "", roots, 4 * kMiB)), "");
  // The file root alone finds the segment size itself.
  EXPECT_EQ(ErrorText(VerifyDownloadedFile(file, content.size(), file_root, {}, std::nullopt)), "");
  EXPECT_EQ(ErrorText(VerifyDownloadedFile(file, content.size(), "", {}, std::nullopt)), "");

  std::string wrong = content;
  wrong[8 * kMiB + 3] ^= 0x40;
  WriteText(file, wrong);
  EXPECT_EQ(ErrorText(VerifyDownloadedFile(file, content.size(), file_root, roots, std::nullopt)),
            "downloaded segment 2 does not match its segment root");
  EXPECT_EQ(ErrorText(VerifyDownloadedFile(file, content.size(), file_root, {}, std::nullopt)),
            "downloaded file does not match its file root");
  // No upload segment size cuts this file into four segments.
  EXPECT_EQ(ErrorText(VerifyDownloadedFile(file, content.size(), "", {"ab", "cd", "ef", "01"},
                                       std::nullopt)),
            "cannot verify download: no segment size fits 4 segment roots");
}

// A segment checked in the file, strip by strip, has the root the upload gives it, for every
// way its length meets the strips (256 KiB of each shard), the leaves and the zero fill: within
// one strip, one strip exactly, one byte into a second strip, ending inside a leaf or inside the
// last data shard's zero fill, many strips. Each file holds two whole segments and a short
// third, read at their offsets.
TEST(SegmentVerifyTest, ASegmentCheckedInTheFileHasItsUploadRootForEveryLength) {
  constexpr uint64_t kStrip = 256 << 10;
  const uint64_t lengths[] = {1,          3,          4096,           4 * 4096 + 1,
                              4 * kStrip - 3, 4 * kStrip, 4 * kStrip + 1, 4 * (kStrip + 4096) + 2,
                              12 * kStrip + 4095, 16 * kMiB - 1, 16 * kMiB};
  TempDir dir;
  const auto file = dir.Path() / "f";
  for (uint64_t length : lengths) {
    SCOPED_TRACE(length);
    const std::string content = Content(2 * length + 5);
    WriteText(file, content);
    SegmentScratch scratch;  // kept from one segment to the next, as a check thread keeps it
    for (uint64_t index = 0; index < 3; ++index) {
      auto root = SegmentRootInFile(file, content.size(), length, index, scratch);
      ASSERT_TRUE(root) << root.error().Text();
      EXPECT_EQ(*root, UploadRoot(std::string_view(content).substr(index * length, length)))
          << "segment " << index;
    }
  }
}

// A segment's check in the file holds a strip of each shard, not the segment and its parity:
// under the desktop's allocator settings (blocks of 1 MiB or more mapped when allocated) every
// page a check takes is a page fault, and a 16 MiB segment's check with fresh memory takes
// under 4 MiB (it took 24: the segment and its two parity shards).
TEST(SegmentVerifyTest, ACheckInTheFileHoldsAStripOfEachShardNotTheSegment) {
  ASSERT_EQ(::mallopt(M_MMAP_THRESHOLD, 1 << 20), 1);
  TempDir dir;
  const auto file = dir.Path() / "f";
  const std::string content = Content(16 * kMiB);
  WriteText(file, content);
  const std::string want = UploadRoot(content);
  const long before = MinorFaults();
  std::string root;
  {
    SegmentScratch scratch;
    root = SegmentRootInFile(file, content.size(), 16 * kMiB, 0, scratch).value_or("");
  }
  const long faults = MinorFaults() - before;
  EXPECT_EQ(root, want);
  EXPECT_LT(faults, static_cast<long>(4 * kMiB / 4096)) << faults << " page faults";
}

TEST(SegmentVerifyTest, ASmallFileIsOneSegment) {
  TempDir dir;
  const std::string content = Content(3);
  WriteText(dir.Path() / "f", content);
  const std::string root = UploadRoot(content);
  EXPECT_EQ(SegmentRootOf(std::span(reinterpret_cast<const uint8_t*>(content.data()), 3)).value(),
            root);
  EXPECT_EQ(ErrorText(VerifyDownloadedFile(dir.Path() / "f", 3, root, {root}, std::nullopt)), "");
  EXPECT_NE(ErrorText(VerifyDownloadedFile(dir.Path() / "f", 3, "", {UploadRoot("abd")}, std::nullopt)),
            "");
}

}  // namespace
}  // namespace zelk::desktop::downloads
