/*
 * Covers two ways to take the host out of a network address. SplitHostPort is strict: it demands a
 * port and explains each refusal. AuthorityHost returns a plain string with no error channel,
 * drops user info and treats the port as optional.
 */
#include "platform/encoding/url_authority.h"

#include <gtest/gtest.h>

namespace zelk::encoding {
namespace {

// The port is passed on as text, so a name such as "http" or an empty port is accepted. Brackets
// are removed, and a zone such as %lo0 stays with the host.
TEST(UrlAuthorityTest, SplitHostPort) {
  struct Case {
    const char* in;
    const char* host;
    const char* port;
  } cases[] = {
      {"localhost:http", "localhost", "http"},
      {"localhost:80", "localhost", "80"},
      {"127.0.0.1:443", "127.0.0.1", "443"},
      {"[::1]:80", "::1", "80"},
      {"[fe80::1%lo0]:80", "fe80::1%lo0", "80"},
      {":80", "", "80"},
      {"host:", "host", ""},
      {"[::1]:", "::1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = SplitHostPort(c.in);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->host, c.host);
    EXPECT_EQ(r->port, c.port);
  }
}

TEST(UrlAuthorityTest, SplitHostPortErrors) {
  // A host with colons needs brackets, or "::1" could not be told from a host with a port. After
  // "]" the port's colon must follow at once, so "[foo]bar:baz" counts as having no port.
  struct Case {
    const char* in;
    const char* why;
  } cases[] = {
      {"golang.org", "missing port in address"},
      {"[::1]", "missing port in address"},
      {"[localhost]", "missing port in address"},
      {"[foo:bar]baz", "missing port in address"},
      {"[foo]bar:baz", "missing port in address"},
      {"::1", "too many colons in address"},
      {"fe80::1%lo0:80", "too many colons in address"},
      {"[foo]:[bar]:baz", "too many colons in address"},
      {"[::1", "missing ']' in address"},
      {"[foo]:[bar]baz", "unexpected '[' in address"},
      {"foo[bar]:baz", "unexpected '[' in address"},
      {"foo]bar:baz", "unexpected ']' in address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = SplitHostPort(c.in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), std::string("address ") + c.in + ": " + c.why);
  }
  // Tested apart from the table because an empty input gets no "address ...: " in front.
  auto empty = SplitHostPort("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Text(), "missing port in address");
}

TEST(UrlAuthorityTest, AuthorityHost) {
  // User info ends at the last '@', so "a@b@c:1" gives c. A port is cut off if it is digits or
  // empty, which leaves "example.com:http" whole and turns the unbracketed "::1" into ":".
  struct Case {
    const char* in;
    const char* host;
  } cases[] = {
      {"example.com", "example.com"},
      {"example.com:8080", "example.com"},
      {"example.com:", "example.com"},
      {"example.com:http", "example.com:http"},
      {"user:pw@example.com:1", "example.com"},
      {"a@b@c:1", "c"},
      {"[::1]:443", "::1"},
      {"[::1]", "::1"},
      {"::1", ":"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(AuthorityHost(c.in), c.host);
  }
}

}  // namespace
}  // namespace zelk::encoding
