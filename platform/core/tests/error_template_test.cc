/*
 * Tests how error texts are built from templates, from the bare filling up to typed reason tables.
 * FillErrorTemplate turns a text and its arguments into a string, and ErrorFromTemplate joins such
 * a string to an ErrorKind. ReasonTable does the same for an enum, looking up the template by
 * reason and deriving the kind from it.
 */
#include "platform/core/error_template.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/core/outside_text.h"
#include "platform/core/print_rune.h"
#include "platform/core/strconv.h"
#include "platform/core/testing/hostile_texts.h"

namespace zelk::core {
namespace {

TEST(ErrorTemplateTest, FillsVerbsInOrder) {
  struct Case {
    const char* name;
    std::string_view text;
    std::vector<std::string_view> args;
    const char* want;
  };
  // A template and arguments that do not agree still give a text. With one argument "a %d b %s"
  // becomes "a 1 b %!s(MISSING)", a surplus argument is dropped, and a lone % at the end stays as
  // it is.
  const Case cases[] = {
      {"no verbs", "plain text", {}, "plain text"},
      {"decimal and string", "leaf %d of %s", {"7", "shard"}, "leaf 7 of shard"},
      {"quoted", "status is %q", {"in\"active"}, "status is \"in\\\"active\""},
      {"percent sign", "100%% of %d", {"3"}, "100% of 3"},
      {"missing argument", "a %d b %s", {"1"}, "a 1 b %!s(MISSING)"},
      {"extra argument", "only %d", {"1", "2"}, "only 1"},
      {"trailing percent", "tail %", {}, "tail %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FillErrorTemplate(c.text, c.args), c.want);
  }
}

// An outside value taken by %q reaches the text escaped, on one line and bounded, whatever a
// peer sent: every rune of the text is valid and printable.
TEST(ErrorTemplateTest, AQuotedOutsideValueIsEscapedAndBounded) {
  constexpr std::string_view kText = "peer said %q, then %q";
  for (const testing::HostileText& h : testing::HostileTexts()) {
    SCOPED_TRACE(h.name);
    const std::string filled = FillErrorTemplate(kText, {h.text, h.text});
    // The 4 bytes taken off are the two %q verbs. Each value may then add at most
    // kOutsideReasonBytes, its quotes and escapes included.
    EXPECT_LE(filled.size(), kText.size() - 4 + 2 * kOutsideReasonBytes);
    ASSERT_TRUE(filled.starts_with("peer said \""));
    for (size_t i = 0; i < filled.size();) {
      const Rune r = DecodeRune(filled, i);
      // Fails before the index moves on, so a bad rune is reported at its own byte.
      ASSERT_TRUE(r.valid && IsPrint(r.value)) << "at byte " << i;
      i += r.size;
    }
  }
}

TEST(ErrorTemplateTest, ErrorCarriesKindAndText) {
  const ErrorKind kind{"test", 3};
  const Error e = ErrorFromTemplate(kind, "n=%d", {"5"});
  EXPECT_EQ(e.Text(), "n=5");
  EXPECT_TRUE(e.Is(kind));
  // A kind matches on both its parts: the same name with 4 in place of 3 is another kind.
  EXPECT_FALSE(e.Is(ErrorKind{"test", 4}));
}

enum class TestReason : uint32_t { kFirst = 1, kSecond };

TEST(ErrorTemplateTest, ReasonTableGivesIdentityAndText) {
  static constexpr ReasonTable kTable{
      "test/reasons", std::array{ReasonText<TestReason>{TestReason::kFirst, "first %q"},
                                 ReasonText<TestReason>{TestReason::kSecond, "second"}}};
  // The kind pairs the table's name with the reason's numeric value, here 1 + 1 = 2. Renumbering
  // the enum therefore changes the identity of its errors.
  EXPECT_EQ(kTable.Kind(TestReason::kSecond), (ErrorKind{"test/reasons", 2}));
  EXPECT_EQ(kTable.Text(TestReason::kFirst), "first %q");
  const Error e = kTable.Make(TestReason::kFirst, {"x"});
  EXPECT_EQ(e.Text(), "first \"x\"");
  EXPECT_TRUE(e.Is(kTable.Kind(TestReason::kFirst)));
  EXPECT_FALSE(e.Is(kTable.Kind(TestReason::kSecond)));
}

}  // namespace
}  // namespace zelk::core
