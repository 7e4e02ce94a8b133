/*
 * Tests how errors carry a text, an optional kind and a cause, and how the status macros pass them
 * up. Wrapping builds a chain: Is looks through it for a kind or for another error, while Text
 * shows only the outermost text. Half, Quarter and CheckQuarter form a small call chain in which a
 * failure at the bottom must come out at the top unchanged.
 */
#include "platform/core/error.h"

#include <gtest/gtest.h>

#include "platform/core/status_macros.h"

namespace zelk::core {
namespace {

constexpr ErrorKind kNotFound{"test", 7};

TEST(ErrorTest, WrapPutsContextBeforeCauseAndKeepsIdentity) {
  const Error base = Error::OfKind(kNotFound, "not found");
  // Each Wrap puts its context and ": " before the text so far, so the last one applied reads
  // first.
  const Error wrapped = Error::Wrap("load intent", Error::Wrap("read", base));
  EXPECT_EQ(wrapped.Text(), "load intent: read: not found");
  EXPECT_TRUE(wrapped.Is(kNotFound));
  EXPECT_TRUE(wrapped.Is(base));
  EXPECT_FALSE(wrapped.Is(ErrorKind{"test", 8}));
  EXPECT_FALSE(wrapped.Is(ErrorKind{"other", 7}));
}

TEST(ErrorTest, WrapTextKeepsTheGivenTextAndTheCause) {
  const Error base = Error::OfKind(kNotFound, "not found");
  const Error wrapped = Error::WrapText("send: " + base.Text() + " (will retry)", base);
  EXPECT_EQ(wrapped.Text(), "send: not found (will retry)");
  EXPECT_TRUE(wrapped.Is(kNotFound));
  // Asserted rather than expected, because the next line dereferences the cause.
  ASSERT_NE(wrapped.Cause(), nullptr);
  EXPECT_EQ(wrapped.Cause()->Text(), "not found");
}

TEST(ErrorTest, WrapTextOfKindMatchesItsKindAndItsCause) {
  const Error cause = Error::New("u128 overflow");
  const Error base = Error::OfKind(kNotFound, "not found");
  // The result has a kind of its own and a cause without one, so Is must find both, also from one
  // more Wrap further out.
  const Error both =
      Error::WrapTextOfKind(kNotFound, base.Text() + ": reward: " + cause.Text(), cause);
  EXPECT_EQ(both.Text(), "not found: reward: u128 overflow");
  EXPECT_TRUE(both.Is(base));
  EXPECT_TRUE(both.Is(cause));
  EXPECT_TRUE(Error::Wrap("store", both).Is(kNotFound));
  EXPECT_TRUE(Error::Wrap("store", both).Is(cause));
  // An error without a kind is matched by identity: a new one with the same words is not the
  // cause.
  EXPECT_FALSE(both.Is(Error::New("u128 overflow")));
  ASSERT_NE(both.Kind(), nullptr);
  EXPECT_EQ(*both.Kind(), kNotFound);
}

TEST(ErrorTest, PlainErrorsMatchOnlyThemselves) {
  const Error a = Error::New("boom");
  const Error b = Error::New("boom");
  EXPECT_TRUE(Error::Wrap("ctx", a).Is(a));
  EXPECT_FALSE(Error::Wrap("ctx", a).Is(b));
  EXPECT_EQ(a.Kind(), nullptr);
}

Result<int> Half(int v) {
  if (v % 2 != 0) return Fail("odd");
  return v / 2;
}

// Halves twice and returns at the first failure. Quarter(8) goes 8, 4, 2, while Quarter(6) gets 3
// from the first call and "odd" from the second.
Result<int> Quarter(int v) {
  ASSIGN_OR_RETURN(int h, Half(v));
  ASSIGN_OR_RETURN(int q, Half(h));
  return q;
}

Status CheckQuarter(int v) {
  // Drops the value and keeps only the error, which shows that the macro also takes a Result in a
  // function returning Status.
  RETURN_IF_ERROR(Quarter(v));
  return {};
}

TEST(ErrorTest, MacrosPropagateTheFirstError) {
  EXPECT_EQ(Quarter(8).value(), 2);
  EXPECT_EQ(Quarter(6).error().Text(), "odd");
  EXPECT_TRUE(CheckQuarter(4).has_value());
  EXPECT_EQ(CheckQuarter(2).error().Text(), "odd");
}

}  // namespace
}  // namespace zelk::core
