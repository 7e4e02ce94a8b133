/*
 * Tests the layout checks and the Merkle root comparison through their error texts, so that both
 * the outcome and which check fired are seen. Expected roots are computed here with a separate
 * SHA-256 helper over joined texts, which keeps them independent of the code under test.
 */
#include "clients/desktop/src/downloads/records/shard_layout.h"

#include <gtest/gtest.h>

#include <cctype>

#include "platform/core/hex.h"
#include "platform/core/sha256.h"

namespace zelk::desktop::downloads {
namespace {

using nlohmann::ordered_json;

std::string HexSha(std::string_view text) {
  auto d = core::Sha256(core::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return core::HexEncode(core::ByteView(d.data(), d.size()));
}

// Success becomes an empty text, so one expected string covers passing and failing cases.
std::string ErrorOf(const core::Status& s) { return s ? "" : s.error().Text(); }

// The first case breaks both the segment size and the count, and the size error must win.
TEST(ShardLayoutTest, LayoutChecksRunInOrder) {
  struct Case {
    uint64_t file, segment, count;
    const char* want;
  } cases[] = {
      {10, 0, 99, "invalid segment size"},
      {10, (64ULL << 20) + 1, 1, "invalid segment size"},
      {64ULL << 20, 64ULL << 20, 1, ""},
      {10, 4, 0, "invalid segment count"},
      {10, 4, 1'000'001, "invalid segment count"},
      {10'000'001, 4'194'304, 3, ""},
      {10'000'001, 4'194'304, 4, "segment count does not match file size"},
      {0, 4, 1, "segment count does not match file size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.file) + "/" + std::to_string(c.segment) + "/" +
                 std::to_string(c.count));
    EXPECT_EQ(ErrorOf(ValidateShardLayout(c.file, c.segment, c.count)), c.want);
  }
  // Two full segments cover 8,388,608 bytes, which leaves 1,611,393 for the last.
  EXPECT_EQ(SegmentLength(10'000'001, 4'194'304, 2), 1'611'393u);
  EXPECT_EQ(SegmentLength(10, 4, 3), 0u);
  // 2 * UINT64_MAX does not fit in 64 bits and counts as past the end.
  EXPECT_EQ(SegmentLength(10, UINT64_MAX, 2), 0u);
}

TEST(ShardLayoutTest, FileRootMustBeTheMerkleRootOfTheSegmentRoots) {
  // The roots below normalise to "ab" and "cd" with the empty one dropped, so their parent is the
  // hash of the text "abcd".
  const std::string root = HexSha("abcd");
  const auto roots = ordered_json::parse(R"(["0xAB","cd",""])");
  EXPECT_EQ(ErrorOf(VerifyManifestFileRoot("0x" + root, roots)), "");
  std::string upper = root;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ErrorOf(VerifyManifestFileRoot("0X" + upper, roots)), "");
  EXPECT_EQ(ErrorOf(VerifyManifestFileRoot(HexSha("abce"), roots)),
            "manifest fileRoot does not match its segment roots");
  // A single root is the file root itself.
  EXPECT_EQ(ErrorOf(VerifyManifestFileRoot("0xAB", ordered_json::parse(R"(["ab"])"))), "");
  // With one root no hashing takes place, so the two texts are compared directly.
  EXPECT_NE(ErrorOf(VerifyManifestFileRoot("ac", ordered_json::parse(R"(["ab"])"))), "");
  // Nothing to compare.
  EXPECT_EQ(ErrorOf(VerifyManifestFileRoot(nullptr, roots)), "");
  // A number is not a text and counts as no file root, so the comparison is skipped.
  EXPECT_EQ(ErrorOf(VerifyManifestFileRoot(5, roots)), "");
  EXPECT_EQ(ErrorOf(VerifyManifestFileRoot("ab", ordered_json::array())), "");
  EXPECT_EQ(ErrorOf(VerifyManifestFileRoot("ab", nullptr)), "");
}

TEST(ShardLayoutTest, AnOddLevelPairsItsLastEntryWithItself) {
  // The first level hashes "ab" and, for the lone c, "cc"; the second hashes those two results
  // joined.
  const std::string ab = HexSha("ab"), cc = HexSha("cc");
  EXPECT_EQ(MerkleRootOfTexts({"a", "b", "c"}), HexSha(ab + cc));
  EXPECT_EQ(MerkleRootOfTexts({}), HexSha(""));
}

}  // namespace
}  // namespace zelk::desktop::downloads
