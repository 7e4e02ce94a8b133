/*
 * Compares Quote's output with exact expected text: first which escape each kind of byte or rune
 * gets, then where a long text is cut.
 */
#include "platform/core/strconv.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/outside_text.h"

namespace zelk::core {
namespace {

TEST(QuoteTest, MatchesGoStrconvQuote) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"1.0", R"("1.0")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\a\b\f\v", R"("\n\t\r\a\b\f\v")"},
      {std::string("\x00\x7f", 2), R"("\x00\x7f")"},
      {"\xff", R"("\xff")"},
      {"h\xc3\xa9llo", "\"h\xc3\xa9llo\""},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xc2\x80", R"("\u0080")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

// A quoted form longer than an outside reason's bound is cut after a whole rune's escape (never
// inside a rune or an escape) and ends with its closing quote and an ellipsis, within the bound.
TEST(QuoteTest, CutsALongTextAfterAWholeRunesEscape) {
  const std::string ellipsis = "\xe2\x80\xa6";
  const std::string e_acute = "\xc3\xa9";
  auto times = [](size_t n, const std::string& piece) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  // Two quotes and the three-byte ellipsis take 5 bytes of the bound. So 253 two-byte pieces make
  // 506 + 5 = 511 bytes and one more would make 513; 126 four-byte escapes make 509 and one more
  // would again make 513. These counts are written out, so they must follow a change of
  // kOutsideReasonBytes.
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"fits to the last byte", std::string(kOutsideReasonBytes - 2, 'a'),
       "\"" + std::string(kOutsideReasonBytes - 2, 'a') + "\""},
      {"one byte over", std::string(kOutsideReasonBytes - 1, 'a'),
       "\"" + std::string(kOutsideReasonBytes - 5, 'a') + "\"" + ellipsis},
      {"a megabyte", std::string(1 << 20, 'a'),
       "\"" + std::string(kOutsideReasonBytes - 5, 'a') + "\"" + ellipsis},
      {"two-byte runes", times(300, e_acute), "\"" + times(253, e_acute) + "\"" + ellipsis},
      {"escapes", std::string(200, '\0'), "\"" + times(126, "\\x00") + "\"" + ellipsis},
      {"escaped quote marks", std::string(300, '"'), "\"" + times(253, "\\\"") + "\"" + ellipsis},
      {"invalid bytes", std::string(200, '\xff'), "\"" + times(126, "\\xff") + "\"" + ellipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string quoted = Quote(c.in);
    EXPECT_EQ(quoted, c.want);
    EXPECT_LE(quoted.size(), kOutsideReasonBytes);
  }
}

}  // namespace
}  // namespace zelk::core
