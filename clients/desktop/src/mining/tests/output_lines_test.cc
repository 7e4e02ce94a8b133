/*
 * Feeds output to OutputLines in chunks that need not match line ends, and compares the trimmed,
 * non-blank, valid UTF-8 lines it passes to its callback.
 */
#include "clients/desktop/src/mining/output_lines.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelk::desktop::mining {
namespace {

// Finish comes after the last piece because a line without a newline, such as "last" in the cases
// below, is still pending then.
std::vector<std::string> Split(const std::vector<std::string>& pieces) {
  std::vector<std::string> lines;
  OutputLines reader([&](std::string l) { lines.push_back(std::move(l)); });
  for (const std::string& p : pieces) reader.Feed(p);
  reader.Finish();
  return lines;
}

TEST(OutputLinesTest, LinesAsTheLogShowsThem) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  } cases[] = {
      {"crlf and trim", {"  one\r\ntwo \n"}, {"one", "two"}},
      {"blank lines skipped", {"a\n   \n\t\nb\n"}, {"a", "b"}},
      {"last line without lf", {"a\nlast"}, {"a", "last"}},
      {"split across pieces", {"ab", "c\nd", "e\n"}, {"abc", "de"}},
      {"bytes not utf-8 replaced, reading goes on",
       {"x\xff y\n", "\xc3\n", "after\n"},
       {"x\xEF\xBF\xBD y", "\xEF\xBF\xBD", "after"}},
      {"valid utf-8 kept", {"\xE2\x82\xAC 5\n"}, {"\xE2\x82\xAC 5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Split(c.pieces), c.lines);
  }
}

TEST(OutputLinesTest, AnEndlessLineIsCutIntoBoundedPieces) {
  // Two full pieces and a rest of 10 bytes come out; the newline opening the next chunk ends that
  // rest and adds no blank line.
  const std::string endless(kMaxOutputLineBytes * 2 + 10, 'x');
  const auto lines = Split({endless, "\nnext\n"});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].size(), kMaxOutputLineBytes);
  EXPECT_EQ(lines[1].size(), kMaxOutputLineBytes);
  EXPECT_EQ(lines[2], std::string(10, 'x'));
  EXPECT_EQ(lines[3], "next");
}

}  // namespace
}  // namespace zelk::desktop::mining
