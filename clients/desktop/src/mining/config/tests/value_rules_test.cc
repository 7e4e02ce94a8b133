/*
 * Tables for the rules that judge and convert single values: listen addresses, multiaddresses,
 * URLs, miner addresses, stakes and announced endpoints. The checks look mostly at the form of the
 * text, and several rows mark where that form ends. The URL rule is also run against a vector
 * file, so its verdicts stay equal to the ones recorded there.
 */
#include "clients/desktop/src/mining/config/value_rules.h"

#include <gtest/gtest.h>

#include "testing/vectors/vector_file.h"

namespace zelk::desktop::mining {
namespace {

TEST(ValueRulesTest, ListenAddressForms) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {":9090", true},        {"127.0.0.1:19091", true}, {"[::1]:9090", true},
      {"miner-1:80", true},   {"9090", false},           {"localhost", false},
      {":", false},           {":90909x", false},        {"[]:9090", false},
      {"[::1]9090", false},   {"[g::1]:9090", false},    {"host name:80", false},
      {"127.0.0.1:123456", false}, {":99999", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsListenAddress(c.text), c.ok);
  }
}

TEST(ValueRulesTest, Multiaddresses) {
  // One good tcp or udp part is enough. In the last row "/tcp/x" has no digits, so the search
  // moves on to "/tcp/5" and accepts the text.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"/ip4/0.0.0.0/tcp/4001", true},     {"/ip6/::1/udp/4001/quic-v1", true},
      {" /dns4/a.example/tcp/1 ", true},   {"/ip4/1.2.3.4", false},
      {"/ip4/1.2.3.4/tcp/port", false},    {"/ip4/1.2.3.4/tcp/123456", false},
      {"ip4/1.2.3.4/tcp/1", false},        {"/unix/x/tcp/1", false},
      {"/ip4/1.2.3.4/tcp/x/tcp/5/p2p/Qm", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsMultiaddr(c.text), c.ok);
  }
}

TEST(ValueRulesTest, HttpUrls) {
  // Empty and blank text pass, since an optional setting may be left out. The scheme may be in any
  // case.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"", true},          {"   ", true},   {"http://1.2.3.4:9090", true}, {"HTTPS://Host:9090", true},
      {"ftp://host", false}, {"http://", false}, {"localhost:8080", false},
      {" https://gw.example/rpc ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsHttpUrl(c.text), c.ok);
  }
}

TEST(ValueRulesTest, HttpUrlsAreJudgedAsThePageJudgesThem) {
  for (const nlohmann::json& c : vectors::VectorSection("testing/vectors/desktop_http_urls.json",
                                                        "cases")) {
    const std::string text = c.at("text").get<std::string>();
    // Printing the text as JSON escapes control characters, which keeps the failing case readable.
    SCOPED_TRACE(nlohmann::json(text).dump());
    EXPECT_EQ(IsHttpUrl(text), c.at("ok").get<bool>());
  }
}

TEST(ValueRulesTest, MinerAddressesAreNormalisedOrEmpty) {
  const std::string forty(40, 'A');
  // Blanks are trimmed and both the prefix and the digits are lowered. The refusals below break
  // one condition each: 39 or 41 digits, no prefix, and a letter outside the hex range.
  EXPECT_EQ(NormalizeMinerAddress(" 0X" + forty + "\t"), "0x" + std::string(40, 'a'));
  EXPECT_EQ(NormalizeMinerAddress("0x" + std::string(39, 'a')), "");
  EXPECT_EQ(NormalizeMinerAddress("0x" + std::string(41, 'a')), "");
  EXPECT_EQ(NormalizeMinerAddress(std::string(42, 'a')), "");
  EXPECT_EQ(NormalizeMinerAddress("0x" + std::string(39, 'a') + "g"), "");
}

TEST(ValueRulesTest, StakeInWei) {
  // The result is decimal text without leading zeros: "007" gives 7 followed by 18 zeros. Both
  // empty text and " 0 " give "0".
  struct Case {
    const char* text;
    const char* wei;
  } cases[] = {
      {"500", "500000000000000000000"},
      {"0.5", "500000000000000000"},
      {"1.000000000000000001", "1000000000000000001"},
      {"1.5", "1500000000000000000"},
      {"", "0"},
      {" 0 ", "0"},
      {"007", "7000000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseStakeAmount(c.text), c.wei);
  }
}

TEST(ValueRulesTest, AnnouncedEndpoints) {
  EXPECT_EQ(AnnounceUrlFromListen("[::1]:9090"), "http://[::1]:9090");
  EXPECT_EQ(AnnounceUrlFromListen(":9090"), "http://localhost:9090");
  EXPECT_EQ(AnnounceUrlFromListen(""), "http://localhost:9090");
  EXPECT_EQ(AnnounceUrlFromListen("127.0.0.1:19091"), "http://127.0.0.1:19091");
  // A default endpoint follows the port change; a custom one stays.
  EXPECT_EQ(EndpointOrDerived("", ":9090", ":9091"), "http://localhost:9091");
  // After trimming, this text equals what ":9090" derives to, so it is treated as the default.
  EXPECT_EQ(EndpointOrDerived(" http://localhost:9090 ", ":9090", ":9091"),
            "http://localhost:9091");
  EXPECT_EQ(EndpointOrDerived("http://1.2.3.4:9090", ":9090", ":9091"), "http://1.2.3.4:9090");
}

}  // namespace
}  // namespace zelk::desktop::mining
