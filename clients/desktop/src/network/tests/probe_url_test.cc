#include "clients/desktop/src/network/probe_url.h"

#include <gtest/gtest.h>

namespace zelk::desktop::network {
namespace {

TEST(ProbeUrlTest, SanitizeKeepsSchemeHostPortAndPath) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"https://user:secret@gw.example:8443/api/v1?token=abc#frag",
       "https://gw.example:8443/api/v1"},
      {"  http://GW.example/  ", "http://gw.example/"},
      {"https://gw.example:443/x", "https://gw.example/x"},
      {"ftp://files.example/a?b", "ftp://files.example/a"},
      {"not a url", ""},
      {"", ""},
      {"http://", ""},
      {"mailto:someone@example.com", ""},
      {"http://[::1]:9090/status", "http://[::1]:9090/status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SanitizeProbeUrl(c.in), c.want);
  }
}

TEST(ProbeUrlTest, ParseJudgesUsableUrls) {
  struct Case {
    const char* in;
    const char* error;  // nullptr: usable
  };
  const Case cases[] = {
      {"", "invalid_url"},
      {"   ", "invalid_url"},
      {"gw.example/status", "invalid_url"},
      {"http://", "invalid_url"},
      {"http:///", "invalid_url"},
      {"ftp://gw.example/", "unsupported"},
      {"ws://gw.example/", "unsupported"},
      {"https://u:p@gw.example/x?q#f", nullptr},
      {" http://127.0.0.1:26657 ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto url = ParseProbeUrl(c.in);
    if (c.error == nullptr) {
      EXPECT_TRUE(url.has_value());
    } else {
      ASSERT_FALSE(url.has_value());
      EXPECT_EQ(url.error(), c.error);
    }
  }
  auto kept = ParseProbeUrl("https://u:p@gw.example/x?q#f");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->username, "u");
  EXPECT_EQ(kept->query, "q");
  EXPECT_EQ(kept->fragment, "f");
}

TEST(ProbeUrlTest, StatusUrlOfABaseUrl) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: none
  };
  const Case cases[] = {
      {"https://gw.example/api/?x=1#y", "https://gw.example/api/status"},
      {"https://gw.example", "https://gw.example/status"},
      {"https://gw.example/", "https://gw.example/status"},
      {"https://gw.example/rpc/", "https://gw.example/rpc/status"},
      {"https://gw.example/status/", "https://gw.example/status"},
      {"https://gw.example/status", "https://gw.example/status"},
      {"https://gw.example//", "https://gw.example/status"},
      {"http://127.0.0.1:26657", "http://127.0.0.1:26657/status"},
      {"ftp://gw.example/", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto url = StatusUrlOf(c.in);
    if (c.want == nullptr) {
      EXPECT_FALSE(url.has_value());
    } else {
      EXPECT_EQ(url, c.want);
    }
  }
}

}  // namespace
}  // namespace zelk::desktop::network
