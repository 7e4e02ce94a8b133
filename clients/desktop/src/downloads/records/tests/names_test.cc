/*
 * Covers the cleaning of names and tags that arrive from outside: file names reduced to one usable
 * path component, and entity tags and hex roots brought to one form for comparison.
 */
#include "clients/desktop/src/downloads/records/names.h"

#include <gtest/gtest.h>

namespace zelk::desktop::downloads {
namespace {

TEST(NamesTest, FileNamesLoseTheirFoldersControlsAndEdgeDots) {
  // The input is a std::string and its literal is split before "b.txt", since b is a hex digit and
  // would otherwise become part of the \x1f escape.
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  } cases[] = {
      {"folders and edges", "..\\folder\\ summary.pdf. ", "summary.pdf"},
      {"slashes", "../../etc/passwd", "passwd"},
      {"only dots and blanks", ". . ..", "fallback.bin"},
      {"empty", "", "fallback.bin"},
      {"controls dropped", std::string("a\x01\x1f" "b.txt"), "ab.txt"},
      {"trailing slash leaves nothing", "dir/", "fallback.bin"},
      {"kept as is", "report (1).pdf", "report (1).pdf"},
      {"dot dot alone", "..", "fallback.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SanitizeFileName(c.input, "fallback.bin"), c.want);
  }
}

TEST(NamesTest, LongNamesKeep180CharactersWithoutSplittingOne) {
  EXPECT_EQ(SanitizeFileName(std::string(200, 'a'), "f").size(), 180u);
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xc3\xa9";  // é
  // The limit counts characters: 180 of two bytes each make 360 bytes.
  EXPECT_EQ(SanitizeFileName(wide, "f").size(), 360u);
}

TEST(NamesTest, TagsAndRootsAreNormalised) {
  EXPECT_EQ(StripWeakEtag("W/\"abc\""), "\"abc\"");
  EXPECT_EQ(StripWeakEtag("\"abc\""), "\"abc\"");
  EXPECT_EQ(StripHexPrefix("  0XAB "), "AB");
  // Just one prefix is removed, even when another follows.
  EXPECT_EQ(StripHexPrefix("0x0xab"), "0xab");
  EXPECT_EQ(NormalizeRoot(" 0XABcd"), "abcd");
}

}  // namespace
}  // namespace zelk::desktop::downloads
