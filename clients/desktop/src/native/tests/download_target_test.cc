/*
 * Covers the two steps that turn a suggested name into a place on disk. DownloadFileName reduces
 * the text to a single file name, and FreeDownloadPath numbers that name until nothing in the
 * folder has it. The first is tested on strings alone, the second in a temporary folder.
 */
#include "clients/desktop/src/native/download_target.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace zelk::desktop {
namespace {

TEST(DownloadTargetTest, ThePagesNameBecomesOneSafeFileName) {
  struct Case {
    const char* name;
    std::string suggested;
    std::string want;
  } cases[] = {
      {"plain", "report.txt", "report.txt"},
      {"blanks and non-ASCII kept", "季度 报告 (final).pdf", "季度 报告 (final).pdf"},
      {"a path keeps its last part", "../../.bashrc", "bashrc"},
      {"a backslash path", "C:\\Users\\x\\evil.exe", "evil.exe"},
      {"hidden file made visible", ".profile", "profile"},
      {"controls and forbidden characters", std::string("a\nb\x01:c?.txt"), "a_b__c_.txt"},
      {"trailing dots and blanks", "name. . ", "name"},
      {"nothing left", "..", "download"},
      {"empty", "", "download"},
      {"only a folder", "dir/", "download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DownloadFileName(c.suggested), c.want);
  }
  // Long names are cut at a character's start, never inside one.
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "文";
  const std::string cut = DownloadFileName(long_name + ".txt");
  EXPECT_LE(cut.size(), 200u);
  // Each character takes three bytes in UTF-8, so the full name has 304 bytes and the cut can keep
  // at most 198 of the 200. The ending goes with the rest: its four bytes would leave a remainder
  // of 1.
  EXPECT_EQ(cut.size() % 3, 0u);
}

TEST(DownloadTargetTest, AnExistingFileOrLinkIsNeverTheTarget) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("download-target-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  EXPECT_EQ(FreeDownloadPath(dir, "a.tar.gz"), dir / "a.tar.gz");
  std::ofstream(dir / "a.tar.gz") << "x";
  EXPECT_EQ(FreeDownloadPath(dir, "a.tar.gz"), dir / "a.tar (1).gz");
  // The link points to nothing, so a check that follows links would call the name free. It still
  // has to count as taken.
  std::filesystem::create_symlink(dir / "nowhere", dir / "a.tar (1).gz");
  EXPECT_EQ(FreeDownloadPath(dir, "a.tar.gz"), dir / "a.tar (2).gz");
  std::ofstream(dir / "notes") << "x";
  EXPECT_EQ(FreeDownloadPath(dir, "notes"), dir / "notes (1)");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelk::desktop
