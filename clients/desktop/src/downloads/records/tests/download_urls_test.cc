/*
 * Pins down how download addresses are built and taken apart: escaping of path segments, reduction
 * of a gateway address to its endpoint, refusal of node addresses with credentials, and
 * recognition of a gateway on the same machine. Each test calls the functions directly with
 * literal addresses and shares no state with the others.
 */
#include "clients/desktop/src/downloads/records/download_urls.h"

#include <gtest/gtest.h>

namespace zelk::desktop::downloads {
namespace {

TEST(DownloadUrlsTest, SegmentsAreEncodedByteByByte) {
  EXPECT_EQ(PercentEncodeSegment("a b/c~d-e.f_g"), "a%20b%2Fc~d-e.f_g");
  // The first character is two UTF-8 bytes, and each byte gets its own escape.
  EXPECT_EQ(PercentEncodeSegment("\xc3\xa9?#"), "%C3%A9%3F%23");
  EXPECT_EQ(GatewayDownloadUrl("https://g.test", "id/1"), "https://g.test/download/id%2F1");
}

TEST(DownloadUrlsTest, EndpointsKeepSchemeHostAndAnOtherPort) {
  // The host is lower-cased, the scheme's default port 443 is dropped while 8080 stays, and path,
  // query and fragment go.
  struct Case {
    const char* in;
    std::optional<std::string> want;
  } cases[] = {
      {"https://Node.Example:443/x?y#z", "https://node.example"},
      {"http://node.example:8080/a", "http://node.example:8080"},
      {"http://[::1]:9/", "http://[::1]:9"},
      {"ftp://node.example/", std::nullopt},
      {"/relative", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(NormalizeGatewayUrl(c.in), c.want);
  }
}

TEST(DownloadUrlsTest, NodeUrlsRefuseCredentials) {
  EXPECT_FALSE(ParseNodeUrl("https://user@node.example/"));
  EXPECT_FALSE(ParseNodeUrl("https://:pw@node.example/"));
  EXPECT_FALSE(ParseNodeUrl("file:///etc/passwd"));
  auto url = ParseNodeUrl("https://NODE.example:444/r/");
  ASSERT_TRUE(url);
  EXPECT_EQ(AuthorityKey(*url), "node.example:444");
}

TEST(DownloadUrlsTest, OnlyAGatewayOnThisMachineMarksALocalNetwork) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:1317", true},
      {"https://LOCALHOST/", true},
      {"http://[::1]:8080/api", true},
      {"http://127.0.0.2:1317", false},
      {"http://10.0.0.5:1317", false},
      {"http://192.168.1.20", false},
      {"https://gateway.example", false},
      {"http://localhost.example", false},
      {"http://user@127.0.0.1:1317", false},
      {"ftp://127.0.0.1/", false},
      {"127.0.0.1:1317", false},
      {"", false},
  };
  for (const auto& [url, local] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(IsLocalGateway(url), local);
  }
}

}  // namespace
}  // namespace zelk::desktop::downloads
