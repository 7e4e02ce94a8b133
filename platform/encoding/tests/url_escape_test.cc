/*
 * Runs each input through PathEscape and QueryEscape and compares both results with fixed texts,
 * so one row shows where the two differ: a blank becomes "%20" in a path segment and "+" in a
 * query component.
 */
#include "platform/encoding/url_escape.h"

#include <gtest/gtest.h>

namespace zelk::encoding {
namespace {

// Expected texts as Go's url.PathEscape and url.QueryEscape give them.
TEST(UrlEscape, PathAndQuery) {
  struct Case {
    const char* in;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"cosmos1abc", "cosmos1abc", "cosmos1abc"},
      {"0xAbC-_.~", "0xAbC-_.~", "0xAbC-_.~"},
      {"a b", "a%20b", "a+b"},
      {"../x", "..%2Fx", "..%2Fx"},
      {"a?b=c&d", "a%3Fb=c&d", "a%3Fb%3Dc%26d"},
      {"$+:@;,", "$+:@%3B%2C", "%24%2B%3A%40%3B%2C"},
      {"#%", "%23%25", "%23%25"},
      {"\xc3\xa9", "%C3%A9", "%C3%A9"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PathEscape(c.in), c.path);
    EXPECT_EQ(QueryEscape(c.in), c.query);
  }
}

}  // namespace
}  // namespace zelk::encoding
