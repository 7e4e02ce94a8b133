/*
 * Pins the header rules used in both directions of the proxy: which names and values are well
 * formed, which request headers are dropped, and what is left of a gateway's answer headers. The
 * tests call the rule functions directly, so no server is needed.
 */
#include "clients/desktop/src/http_proxy/header_rules.h"

#include <gtest/gtest.h>

namespace zelk::desktop::http_proxy {
namespace {

TEST(HeaderRulesTest, FieldNamesAndValues) {
  struct Case {
    const char* text;
    bool name_ok;
    bool value_ok;
  };
  // Values are looser than names: blanks, colons, tabs, bytes above 0x7f and empty text pass as
  // values but not as names. A line feed or DEL fails as both.
  const Case cases[] = {
      {"content-type", true, true}, {"x_a.b~c!", true, true},
      {"a b", false, true},         {"", false, true},
      {"a:b", false, true},         {"tab\there", false, true},
      {"a\nb", false, false},       {"del\x7f", false, false},
      {"caf\xc3\xa9", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ValidFieldName(c.text), c.name_ok);
    EXPECT_EQ(ValidFieldValue(c.text), c.value_ok);
  }
}

TEST(HeaderRulesTest, DroppedRequestHeaders) {
  for (const char* name :
       {"host", "origin", "referer", "connection", "keep-alive", "te", "trailer", "upgrade",
        "transfer-encoding", "content-length", "accept-encoding", "proxy-authenticate",
        "proxy-authorization", "cookie", "authorization", "sec-fetch-mode", "sec-"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(DroppedRequestHeader(name));
  }
  // Near misses: "secret" lacks the hyphen of the "sec-" prefix, and "x-cookie" merely ends in a
  // dropped name.
  for (const char* name : {"content-type", "accept", "x-cookie", "secret", "x-authorization"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(DroppedRequestHeader(name));
  }
}

TEST(HeaderRulesTest, ResponseFilterKeepsOrderAndLowerCase) {
  http::Header h;
  h.Add("Content-Type", "application/json");
  h.Add("Set-Cookie", "a=1");
  h.Add("Connection", "close");
  h.Add("Keep-Alive", "timeout=5");
  h.Add("Content-Length", "2");
  h.Add("Content-Encoding", "gzip");
  h.Add("Transfer-Encoding", "chunked");
  h.Add("Access-Control-Allow-Origin", "*");
  h.Add("X-Tab", "a\tb");
  h.Add("X-Ctl", "a\x01");
  h.Add("X-Del", "a\x7f");
  h.Add("X-Empty", "");
  h.Add("Vary", "Origin");
  // Four of the thirteen headers survive, in the order added. X-Ctl and X-Del vanish because of
  // their control bytes, without failing the answer.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"content-type", "application/json"}, {"x-tab", "a\tb"}, {"x-empty", ""}, {"vary", "Origin"}};
  EXPECT_EQ(FilterProxyResponseHeaders(h), want);
}

}  // namespace
}  // namespace zelk::desktop::http_proxy
