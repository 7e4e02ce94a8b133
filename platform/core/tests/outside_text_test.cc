/*
 * Tests OutsideText, which turns text from elsewhere into one printable line of at most a given
 * number of bytes. One table covers the cleaning with ample room, the other the cutting.
 */
#include "platform/core/outside_text.h"

#include <gtest/gtest.h>

namespace zelk::core {
namespace {

TEST(OutsideTextTest, PutsTheTextOnOneLineWithoutRunesThatAreNotPrintable) {
  // Only the unprintable byte goes, not the sequence it starts: ESC "[31m" leaves "[31m". A run of
  // such bytes becomes one space, and none is left at the ends.
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "no holder served shard 5d", "no holder served shard 5d"},
      {"line breaks and tabs", "first\r\nsecond\tthird\n", "first second third"},
      {"a forged log line", "ok\n2026/12/20 10:00:00 repair done", "ok 2026/12/20 10:00:00 repair done"},
      {"escape sequences", "\x1b[31mred\x1b[0m", "[31mred [0m"},
      {"NUL and DEL", std::string("a\0b\x7f" "c", 5), "a b c"},
      {"C1 controls", "a\xc2\x85" "b\xc2\x9b" "c", "a b c"},
      {"bidirectional overrides", "abc\xe2\x80\xaetxt.exe\xe2\x81\xa6", "abc txt.exe"},
      {"invalid UTF-8", "caf\xc3 \xff\xfe!", "caf !"},
      {"runs of spaces and trimmed ends", "  a   b  ", "a b"},
      {"only controls", "\x01\x02\n", ""},
      {"letters kept", "h\xc3\xa9llo \xe4\xb8\x96\xe7\x95\x8c", "h\xc3\xa9llo \xe4\xb8\x96\xe7\x95\x8c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OutsideText(c.in, 1000), c.want);
  }
}

TEST(OutsideTextTest, ALongTextIsCutAtARuneBoundaryWithinTheLimit) {
  // The ellipsis takes 3 of the bytes allowed. With a limit of 6, "ab" and one é make 4 bytes, and
  // 4 + 3 is too many, so the é goes as well. A limit below 3 cuts without an ellipsis, and white
  // space is collapsed before the length counts.
  struct Case {
    const char* name;
    std::string in;
    size_t max;
    std::string want;
  } cases[] = {
      {"fits exactly", "abcdef", 6, "abcdef"},
      {"one byte over", "abcdefg", 6, "abc\xe2\x80\xa6"},
      {"white space does not count", "abc\n\n\n\ndef", 7, "abc def"},
      {"a two-byte rune is not split", "ab\xc3\xa9\xc3\xa9\xc3\xa9", 6, "ab\xe2\x80\xa6"},
      {"a four-byte rune is not split", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 7, "\xf0\x9f\x98\x80\xe2\x80\xa6"},
      {"no room for the ellipsis", "abcdef", 2, "ab"},
      {"nothing", "abc", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = OutsideText(c.in, c.max);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(got.size(), c.max);
  }
  // A body of megabytes gives no more than the limit.
  EXPECT_EQ(OutsideText(std::string(8 << 20, 'x'), 300).size(), 300u);
}

}  // namespace
}  // namespace zelk::core
