/*
 * Feeds texts to ParseWebUrl and checks the result in two ways: as a whole through Serialize, and
 * part by part through the fields. The table covers what the parser normalizes, such as letter
 * case, default ports, dot segments and number forms of IPv4 hosts, along with texts it must
 * refuse. The later tests pin the difference between an absent part and an empty one, and the
 * refusal of hosts outside ASCII.
 */
#include "platform/encoding/web_url.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::encoding {
namespace {

struct Case {
  const char* input;
  const char* href;  // nullptr: the parser fails
};

// The hrefs are what a browser's URL class gives for the same texts.
TEST(WebUrlTest, ParsesAndSerializesAsBrowsersDo) {
  // In "0x7f.1" the last number fills the three remaining bytes, giving 127.0.0.1. A single number
  // fills all four: 999999999 is 0x3b9ac9ff, so 59.154.201.255.
  const Case cases[] = {
      {"http://example.com", "http://example.com/"},
      {"HTTP://EXAMPLE.com:80/a/../evm", "http://example.com/evm"},
      {"https://u:p@Host.Example:443/x?q=1#f", "https://u:p@host.example/x?q=1#f"},
      {"http://0x7f.1/evm", "http://127.0.0.1/evm"},
      {"http://[::FFFF:1.2.3.4]:8080/evm/", "http://[::ffff:102:304]:8080/evm/"},
      {"http://h/a/./b/%2e%2E/c", "http://h/a/c"},
      {"http:\\\\h\\evm\\rpc", "http://h/evm/rpc"},
      {"http://h/ a\"<>`{}?q 'x#f `", "http://h/%20a%22%3C%3E%60%7B%7D?q%20%27x#f%20%60"},
      {"https:///evm", "https://evm/"},
      {"http://:80/", nullptr},
      {"ftp://ftp.example/x", "ftp://ftp.example/x"},
      {"http://h:65536/", nullptr},
      {"http://h:0/", "http://h:0/"},
      {"http://1.2.3.4.5/", nullptr},
      {"http://256.1.1.1/", nullptr},
      {"http://999999999/", "http://59.154.201.255/"},
      {"http://h/EVM", "http://h/EVM"},
      {" \thttp://h/ev\nm ", "http://h/evm"},
      {"wss://h:443/", "wss://h/"},
      {"foo://H/a/../b", "foo://H/b"},
      {"mailto:x@y", "mailto:x@y"},
      {"http://%41.com/", "http://a.com/"},
      {"http://a b/", nullptr},
      {"http://h:/p", "http://h/p"},
      {"http://user@/x", nullptr},
      {"http://[::1%25eth0]/", nullptr},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"http://h/evm?%zz", "http://h/evm?%zz"},
      {"http://h/%zz", "http://h/%zz"},
      {"http://[::]:9090/", "http://[::]:9090/"},
      {"example.com/evm", nullptr},
      {"", nullptr},
      {"1http://h/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = ParseWebUrl(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url.has_value());
      // A refused text has no value to serialize, so the row ends here.
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->Serialize(), c.href);
  }
}

TEST(WebUrlTest, SplitsItsParts) {
  // The user name and password keep their case and escapes. The host keeps its brackets, and
  // BareHost gives it without them.
  auto url = ParseWebUrl("https://User:Pa%20ss@[::1]:8443/evm/rpc?x=1#top");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "User");
  EXPECT_EQ(url->password, "Pa%20ss");
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->BareHost(), "::1");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/evm/rpc");
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "top");

  auto plain = ParseWebUrl("http://h");
  ASSERT_TRUE(plain.has_value());
  // The port stays unset when the text names none; PortOrDefault then takes 80 from the scheme.
  EXPECT_FALSE(plain->port.has_value());
  EXPECT_EQ(plain->PortOrDefault(), 80);
  EXPECT_FALSE(plain->query.has_value());
  EXPECT_FALSE(plain->fragment.has_value());

  auto empty_query = ParseWebUrl("http://h/?#");
  ASSERT_TRUE(empty_query.has_value());
  // A "?" or "#" with nothing after it gives a part that is present but empty, unlike the unset
  // ones above. Serialize depends on this to write both marks back.
  EXPECT_EQ(empty_query->query, "");
  EXPECT_EQ(empty_query->fragment, "");
  EXPECT_EQ(empty_query->Serialize(), "http://h/?#");
}

// Domains outside ASCII would need the IDNA mapping, which is not made: they are refused
// rather than guessed at.
TEST(WebUrlTest, RefusesDomainsOutsideAscii) {
  EXPECT_FALSE(ParseWebUrl("http://\xc3\xa4.com/").has_value());
}

}  // namespace
}  // namespace zelk::encoding
