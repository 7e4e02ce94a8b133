#include "clients/desktop/src/network/network_facts.h"

#include <gtest/gtest.h>

#include "clients/desktop/src/network/diagnostics_input.h"

namespace zelk::desktop::network {
namespace {

using nlohmann::json;

TEST(NetworkFactsTest, ProxyVariables) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool want;
  };
  const Case cases[] = {
      {"none", {"PATH=/bin", "HOME=/root"}, false},
      {"blank https_proxy", {"https_proxy=  \t"}, false},
      {"ALL_PROXY", {"ALL_PROXY=socks5://p:1080"}, true},
      {"lower case http_proxy", {"http_proxy=http://p:3128"}, true},
      {"NO_PROXY alone", {"NO_PROXY=*", "no_proxy=localhost"}, false},
      {"similar names", {"HTTP_PROXY_X=1", "XHTTP_PROXY=1", "HTTP_PROXY"}, false},
      {"later counts", {"https_proxy=", "Https_Proxy=http://p"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProxyConfigured(c.env), c.want);
  }
}

TEST(NetworkFactsTest, WarningsInOrder) {
  NetworkInterfaceInfo vpn{"wg0", "vpn", {"10.1.0.1"}, {}, false};
  NetworkInterfaceInfo vpn2{"tun0", "vpn", {}, {}, false};
  NetworkInterfaceInfo global{"eth0", "physical", {}, {"2001:db8::1"}, false};
  EXPECT_EQ(NetworkWarnings(true, {vpn, vpn2}),
            (std::vector<std::string>{"proxy_configured", "vpn_interface", "no_ipv6"}));
  EXPECT_EQ(NetworkWarnings(false, {global}), std::vector<std::string>{});
  EXPECT_EQ(NetworkWarnings(false, {}), std::vector<std::string>{"no_ipv6"});
}

TEST(NetworkFactsTest, DnsHostList) {
  NetworkDiagnosticsInput in{"https://GW.Example/api", "http://gw.example:26657", ":9090",
                             "http://10.0.0.5:9090", "https://[2001:db8::1]/manifest.json"};
  EXPECT_EQ(DnsHostList(in), std::vector<std::string>{"gw.example"});
  NetworkDiagnosticsInput mixed{"", "ftp://ftp.example/", "", "https://miner.example",
                                "https://releases.example/m.json"};
  EXPECT_EQ(DnsHostList(mixed), (std::vector<std::string>{"miner.example", "releases.example"}));
}

TEST(DiagnosticsInputTest, ObjectArrayAndRefusals) {
  const json object = {{"gatewayUrl", "g"},           {"chainRpcUrl", "c"},
                       {"minerAddr", ":9090"},        {"minerEndpoint", "e"},
                       {"throughputManifestUrl", ""}, {"extra", 1}};
  auto read = ReadDiagnosticsInput(json{{"input", object}});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->gateway_url, "g");
  EXPECT_EQ(read->miner_addr, ":9090");
  EXPECT_EQ(read->throughput_manifest_url, "");

  auto from_array = ReadDiagnosticsInput(json{{"input", json::array({"g", "c", "m", "e", "t"})}});
  ASSERT_TRUE(from_array.has_value());
  EXPECT_EQ(from_array->miner_endpoint, "e");
  EXPECT_EQ(from_array->throughput_manifest_url, "t");

  json without_manifest = object;
  without_manifest.erase("throughputManifestUrl");
  json number_member = object;
  number_member["minerAddr"] = 9090;
  const std::string prefix = "invalid args `input` for command `network_diagnostics`: ";
  struct Case {
    const char* name;
    json args;
    std::string cause;
  };
  const Case cases[] = {
      {"no input", json::object(), "command network_diagnostics missing required key input"},
      {"input not an object", json{{"input", "x"}},
       "invalid type: string \"x\", expected struct NetworkDiagnosticsInput"},
      {"null input", json{{"input", nullptr}},
       "invalid type: null, expected struct NetworkDiagnosticsInput"},
      {"missing member", json{{"input", without_manifest}},
       "missing field `throughputManifestUrl`"},
      {"member not text", json{{"input", number_member}},
       "invalid type: integer `9090`, expected a string"},
      {"short array", json{{"input", json::array({"g", "c"})}},
       "invalid length 2, expected struct NetworkDiagnosticsInput with 5 elements"},
      {"long array", json{{"input", json::array({"g", "c", "m", "e", "t", "x"})}},
       "invalid length 6, expected fewer elements in array"},
      {"array member not text", json{{"input", json::array({"g", true, "m", "e", "t"})}},
       "invalid type: boolean `true`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadDiagnosticsInput(c.args);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), prefix + c.cause);
  }
}

}  // namespace
}  // namespace zelk::desktop::network
