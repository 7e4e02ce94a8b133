// URLs split into their parts as Go's net/url.Parse splits them, and its refusals.
#include "platform/encoding/url_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::encoding {
namespace {

// Rows fill the fields in this order, so moving a field shifts the values of the rows below. A row
// that stops before has_user gets false.
struct PartsCase {
  std::string url;
  std::string scheme, opaque, user, host, path, query, fragment;
  bool has_user = false;
};

TEST(UrlPartsTest, SplitsTheParts) {
  const std::vector<PartsCase> cases = {
      {"HTTPS://u:p@h.example:8080/a/b?x=1#top", "https", "", "u:p", "h.example:8080", "/a/b",
       "x=1", "top", true},
      {"http://@h/", "http", "", "", "h", "/", "", "", true},
      {"http://h/?", "http", "", "", "h", "/", "", ""},
      {"http://h/a?b?", "http", "", "", "h", "/a", "b?", ""},
      {"http://:8080", "http", "", "", ":8080", "", "", ""},
      {"http:opaque/x?q", "http", "opaque/x", "", "", "", "q", ""},
      {"mailto:someone", "mailto", "someone", "", "", "", "", ""},
      {"//h.example/p", "", "", "", "h.example", "/p", "", ""},
      {"///p", "", "", "", "", "///p", "", ""},
      {"/rooted:colon", "", "", "", "", "/rooted:colon", "", ""},
      {"http://[::1%25en0]:9/", "http", "", "", "[::1%25en0]:9", "/", "", ""},
  };
  for (const PartsCase& c : cases) {
    SCOPED_TRACE(c.url);
    // The views in the result point into c.url, which lives in `cases` until the loop ends.
    // Parsing a temporary string here would leave them dangling.
    auto u = ParseUrlParts(c.url);
    ASSERT_TRUE(u.has_value()) << u.error().Text();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->opaque, c.opaque);
    EXPECT_EQ(u->has_user, c.has_user);
    EXPECT_EQ(u->user, c.user);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->query, c.query);
    EXPECT_EQ(u->fragment, c.fragment);
  }
}

TEST(UrlPartsTest, Refusals) {
  // Each pair holds a URL and the full error text; an empty error marks a URL that must be
  // accepted. "a:b/c" stands beside "1a:b" because a scheme may not start with a digit: the second
  // has no scheme, so its colon falls in the first path segment.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://h/\x01", "parse \"http://h/\\x01\": net/url: invalid control character in URL"},
      {":x", "parse \":x\": missing protocol scheme"},
      {"a:b/c", ""},  // a scheme, opaque: accepted
      {"1a:b", "parse \"1a:b\": first path segment in URL cannot contain colon"},
      {"http://h:8x/", "parse \"http://h:8x/\": invalid host or port \"h:8x\""},
      {"http://h o/", "parse \"http://h o/\": invalid host or port \"h o\""},
      {"http://[::1/", "parse \"http://[::1/\": invalid host or port \"[::1\""},
      {"http://a b@h/", "parse \"http://a b@h/\": net/url: invalid userinfo"},
      {"http://h/%g1", "parse \"http://h/%g1\": invalid URL escape in path"},
      {"http://h/#%", "parse \"http://h/#%\": invalid URL escape in fragment"},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(url);
    auto u = ParseUrlParts(url);
    if (error.empty()) {
      EXPECT_TRUE(u.has_value());
    } else {
      ASSERT_FALSE(u.has_value());
      EXPECT_EQ(u.error().Text(), error);
    }
  }
}

}  // namespace
}  // namespace zelk::encoding
