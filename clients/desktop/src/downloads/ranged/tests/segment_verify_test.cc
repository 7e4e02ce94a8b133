#include "clients/desktop/src/downloads/ranged/segment_verify.h"

#include <gtest/gtest.h>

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
