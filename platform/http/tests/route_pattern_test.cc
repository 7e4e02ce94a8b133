/*
 * Table-driven checks of route patterns and of path escaping. Patterns go through Parse, which
 * yields either a pattern or an error, and the parsed value is then asked about paths, methods and
 * its rank against another pattern. The escaping test runs each segment out and back again. No
 * state is shared between tests.
 */
#include "platform/http/route_pattern.h"

#include <gtest/gtest.h>

namespace zelk::http {
namespace {

TEST(RoutePatternTest, MatchesPathsAndBindsWildcards) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
    // Values are compared decoded, but segments are split before decoding: /shards/a%2Fb is one
    // segment and binds name to a/b, while /shards/a/b has two and does not match.
    PathValues values;
  } cases[] = {
      {"GET /health", "/health", true, {}},
      {"GET /health", "/health/", false, {}},
      {"GET /health", "/healthz", false, {}},
      {"GET /shards/{name}", "/shards/abc.bin", true, {{"name", "abc.bin"}}},
      {"GET /shards/{name}", "/shards/", false, {}},
      {"GET /shards/{name}", "/shards/a/b", false, {}},
      {"GET /shards/{name}", "/shards/a%2Fb", true, {{"name", "a/b"}}},
      {"GET /shards/{name}", "/shards/%zz", false, {}},
      {"/a/{x}/c/{y}", "/a/1/c/2", true, {{"x", "1"}, {"y", "2"}}},
      {"/files/{rest...}", "/files/a/b%20c", true, {{"rest", "a/b c"}}},
      {"/files/{rest...}", "/files/", true, {{"rest", ""}}},
      {"/files/{rest...}", "/files", false, {}},
      {"/static/", "/static/x/y", true, {}},
      {"/static/", "/static/", true, {}},
      {"/static/", "/static", false, {}},
      {"/", "/anything/at/all", true, {}},
      {"/{$}", "/", true, {}},
      {"/{$}", "/x", false, {}},
      {"/a/{$}", "/a/", true, {}},
      {"/a/{$}", "/a/b", false, {}},
      {"/-/version", "/-/version", true, {}},
      {"/caf%C3%A9", "/caf%c3%a9", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.path);
    auto p = RoutePattern::Parse(c.pattern);
    // A failed parse ends the whole test here, since the next line dereferences p.
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    auto got = p->MatchPath(c.path);
    EXPECT_EQ(got.has_value(), c.matches);
    // A match that binds nothing still holds a value, an empty PathValues, so it differs from no
    // match.
    if (got && c.matches) {
      EXPECT_EQ(*got, c.values);
    }
  }
}

TEST(RoutePatternTest, MethodsAndHead) {
  auto get = RoutePattern::Parse("GET /x");
  auto post = RoutePattern::Parse("POST /x");
  auto any = RoutePattern::Parse("/x");
  ASSERT_TRUE(get && post && any);
  EXPECT_TRUE(get->AllowsMethod("GET"));
  // A GET pattern takes HEAD too; the POST pattern below does not.
  EXPECT_TRUE(get->AllowsMethod("HEAD"));
  EXPECT_FALSE(get->AllowsMethod("POST"));
  EXPECT_FALSE(post->AllowsMethod("HEAD"));
  EXPECT_TRUE(any->AllowsMethod("DELETE"));
  EXPECT_EQ(get->Method(), "GET");
  EXPECT_EQ(any->Method(), "");
}

TEST(RoutePatternTest, RefusesMalformedPatterns) {
  // A wildcard fills its whole segment, {x...} and {$} must come last, and a name may be bound
  // once per pattern.
  for (const char* bad : {"", "GET", "GET health", "/a/{", "/a/{x}y", "/a/{x...}/b",
                          "/{$}/b", "/a/{x}/{x}", "/a/{b-c}", "/a/%zz", "G(T /a"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(RoutePattern::Parse(bad).has_value());
  }
}

TEST(RoutePatternTest, SpecificityOrdersLiteralsBeforeWildcardsBeforeSubtrees) {
  struct Case {
    const char* more;
    const char* less;
  } cases[] = {
      {"/a/b", "/a/{x}"},
      {"/a/{x}", "/a/"},
      {"/a/{x}", "/a/{x...}"},
      {"/a/b/c", "/a/b/"},
      {"GET /a", "/a"},
      {"/a/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.more) + " > " + c.less);
    auto more = RoutePattern::Parse(c.more);
    auto less = RoutePattern::Parse(c.less);
    ASSERT_TRUE(more && less);
    EXPECT_TRUE(more->MoreSpecificThan(*less));
    // Asking both ways round makes the order strict: two patterns that tied would fail one of the
    // checks.
    EXPECT_FALSE(less->MoreSpecificThan(*more));
  }
}

}  // namespace
}  // namespace zelk::http

namespace zelk::http {
namespace {

TEST(EscapePathSegmentTest, KeepsTheSegmentWhole) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"intent_ab-C.9~", "intent_ab-C.9~"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
      {"x y%", "x%20y%25"},
      {"$&+,;=:@", "$&+,;=:@"},
      {"\xff", "%FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapePathSegment(c.in), c.out);
    // The round trip needs the percent sign itself escaped: "x y%" becomes x%20y%25 and decodes to
    // the same bytes.
    EXPECT_EQ(UnescapePathSegment(EscapePathSegment(c.in)), c.in);
  }
}

}  // namespace
}  // namespace zelk::http
