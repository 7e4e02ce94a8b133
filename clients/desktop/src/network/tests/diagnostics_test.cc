/*
 * Tests a whole diagnostics run, and the command that wraps it, against a loopback HTTP server.
 * LoopbackOnly builds the environment the tests start from, with fixed interfaces, variables,
 * lookups and clock, and a test replaces single hooks to reach other cases. Three tests read the
 * records that GatherNetworkFacts returns; the last one reads the command's JSON, including its
 * key order and the refusal of an incomplete argument.
 */
#include "clients/desktop/src/network/diagnostics.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "clients/desktop/src/network/network_commands.h"
#include "clients/desktop/src/network/probe_client.h"
#include "clients/desktop/src/testing/handler_server.h"

namespace zelk::desktop::network {
namespace {

using nlohmann::json;

// One loopback server in every role: the gateway under /api, the chain node and the miner at
// the root.
void Services(http::ResponseWriter& w, http::ServerRequest& r) {
  const std::string path(r.Path());
  if (path == "/api/status") {
    w.WriteHeader(200);
  } else if (path == "/status") {
    w.WriteHeader(200);
    (void)w.Write(
        R"({"serving":true,"reachability":"direct","peer_addrs":["/ip4/127.0.0.1/tcp/1"]})");
  } else if (path == "/metrics") {
    w.WriteHeader(200);
    (void)w.Write("zelk_miner_shards_served_total 4\n");
  } else {
    // Any other path gets 404, so a probe that forms a wrong status URL does not find its 200.
    w.WriteHeader(404);
  }
}

// The last member is true for an address without a colon, that is for IPv4. `ip` must be a valid
// literal, since the parse result is dereferenced at once.
InterfaceAddress Pair(const std::string& name, const std::string& ip) {
  return {name, *encoding::IpAddress::Parse(ip), ip.find(':') == std::string::npos};
}

// Clears the proxy variables in both letter cases, because a proxied client could otherwise send
// the loopback requests to the machine's proxy. The change lasts for the rest of the test process.
// The hook that builds the HTTP clients is left as System() sets it, so the probes make real
// connections.
DiagnosticsEnvironment LoopbackOnly() {
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("all_proxy");
  ::unsetenv("ALL_PROXY");
  DiagnosticsEnvironment env = DiagnosticsEnvironment::System();
  // The IPv6 addresses here are loopback and link-local only, so the "no_ipv6" warning applies
  // although IPv6 addresses exist.
  env.list_interfaces = [] {
    return std::optional<std::vector<InterfaceAddress>>(
        {Pair("lo", "127.0.0.1"), Pair("lo", "::1"), Pair("wg0", "10.8.0.2"),
         Pair("eth0", "192.168.1.20"), Pair("eth0", "fe80::2")});
  };
  // This is the IPv4 address of eth0 above, which ties the default route to that interface.
  env.default_route = [] { return encoding::IpAddress::Parse("192.168.1.20"); };
  // The proxy stands only in this made-up list, not in the process's variables. The flag is
  // therefore on while the probes still reach the loopback server.
  env.environment = [] {
    return std::vector<std::string>{"PATH=/bin", "HTTPS_PROXY=http://p:3128"};
  };
  // Knows only the exact lower-case "localhost", and answers with "::1" first so that sorting
  // shows in the result.
  env.resolver = [](const std::string& host) {
    return host == "localhost" ? std::optional<std::vector<std::string>>({"::1", "127.0.0.1"})
                               : std::nullopt;
  };
  env.now_unix_ms = [] { return uint64_t{1765900000123}; };
  return env;
}

TEST(DiagnosticsTest, GathersFactsAndProbesOnLoopback) {
  testing::HandlerServer server(Services);
  ASSERT_TRUE(server.ok());
  const std::string port = std::to_string(server.port());
  // The gateway has a trailing slash and a query, and the miner endpoint has a host in mixed case;
  // the targets checked below must show neither the query nor the capitals.
  NetworkDiagnosticsInput input{server.Url("/api/?k=secret"), server.Url(""), ":" + port,
                                "http://LocalHost:" + port, server.Url("/m.json")};
  NetworkDiagnostics r = GatherNetworkFacts(input, LoopbackOnly());

  EXPECT_EQ(r.checked_at, 1765900000123u);
  // Five addresses fold into three interfaces by name, and eth0 comes first although it was listed
  // last.
  ASSERT_EQ(r.interfaces.size(), 3u);
  EXPECT_EQ(r.interfaces[0].name, "eth0");
  EXPECT_TRUE(r.interfaces[0].is_default);
  EXPECT_EQ(r.default_interface, "eth0");
  EXPECT_EQ(r.interfaces[2].kind, "vpn");
  EXPECT_TRUE(r.proxy_configured);
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"proxy_configured", "vpn_interface", "no_ipv6"}));

  EXPECT_EQ(r.gateway.state, "ok");
  EXPECT_EQ(r.gateway.target, server.Url("/api/status"));
  EXPECT_EQ(r.chain_rpc.state, "ok");
  EXPECT_EQ(r.chain_rpc.target, server.Url("/status"));
  EXPECT_EQ(r.miner.state, "ok");
  ASSERT_TRUE(r.miner.status.has_value());
  EXPECT_EQ(r.miner.status->reachability, "direct");
  ASSERT_TRUE(r.miner.metrics.has_value());
  EXPECT_EQ(r.miner.metrics->shards_served, 4u);
  EXPECT_EQ(r.miner_endpoint.state, "ok");
  EXPECT_EQ(r.miner_endpoint.target, "http://localhost:" + port + "/status");
  EXPECT_EQ(r.throughput.state, "failed");
  EXPECT_EQ(r.throughput.error, "unsupported");
  ASSERT_EQ(r.dns.size(), 1u);
  EXPECT_EQ(r.dns[0].host, "localhost");
  // Byte-wise, "1" sorts before ":", which reverses the resolver's order.
  EXPECT_EQ(r.dns[0].addresses, (std::vector<std::string>{"127.0.0.1", "::1"}));
}

TEST(DiagnosticsTest, NothingToListAndNoClients) {
  DiagnosticsEnvironment env = LoopbackOnly();
  env.list_interfaces = [] { return std::optional<std::vector<InterfaceAddress>>(); };
  env.default_route = [] { return std::optional<encoding::IpAddress>(); };
  // NO_PROXY alone must not count as a configured proxy.
  env.environment = [] { return std::vector<std::string>{"NO_PROXY=*"}; };
  env.build_client = [](bool, int) -> core::Result<std::unique_ptr<http::Client>> {
    return core::Fail("no client");
  };
  NetworkDiagnostics r =
      GatherNetworkFacts({"", "https://u:p@rpc.example/x?y", ":9090", "", ""}, env);
  EXPECT_TRUE(r.interfaces.empty());
  EXPECT_FALSE(r.default_interface.has_value());
  EXPECT_FALSE(r.proxy_configured);
  EXPECT_EQ(r.warnings, std::vector<std::string>{"no_ipv6"});
  // A client that cannot be built is reported as "tls" ahead of any look at the URL: the gateway
  // is empty here, yet the error is not "invalid_url" as in the next test.
  EXPECT_EQ(r.gateway.state, "failed");
  EXPECT_EQ(r.gateway.error, "tls");
  EXPECT_EQ(r.chain_rpc.error, "tls");
  // User name, password and query are gone, and no "/status" is added in this case.
  EXPECT_EQ(r.chain_rpc.target, "https://rpc.example/x");
  EXPECT_EQ(r.miner.error, "tls");
  // An empty miner endpoint is skipped even without a client, whereas the empty manifest URL below
  // fails with "tls".
  EXPECT_EQ(r.miner_endpoint.state, "skipped");
  EXPECT_EQ(r.throughput.state, "failed");
  EXPECT_EQ(r.throughput.error, "tls");
  ASSERT_EQ(r.dns.size(), 1u);
  EXPECT_EQ(r.dns[0].host, "rpc.example");
  // Lookups need no HTTP client, so this error comes from the resolver, which does not know the
  // name.
  EXPECT_EQ(r.dns[0].error, "dns");
}

TEST(DiagnosticsTest, EmptyGatewayFailsAndEmptyManifestSkips) {
  // The manifest text is two spaces and counts as empty. With clients at hand it is skipped,
  // unlike in the test above.
  NetworkDiagnostics r = GatherNetworkFacts({"", "", "", "", "  "}, LoopbackOnly());
  EXPECT_EQ(r.gateway.state, "failed");
  EXPECT_EQ(r.gateway.error, "invalid_url");
  EXPECT_EQ(r.miner.state, "skipped");
  EXPECT_EQ(r.throughput.state, "skipped");
  EXPECT_TRUE(r.dns.empty());
}

TEST(DiagnosticsCommandTest, AnswersTheReport) {
  testing::HandlerServer server(Services);
  ASSERT_TRUE(server.ok());
  std::vector<Command> commands = NetworkCommands(LoopbackOnly());
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].name, "network_diagnostics");
  EXPECT_TRUE(commands[0].async);
  const json input = {{"gatewayUrl", server.Url("/api")},
                      {"chainRpcUrl", ""},
                      {"minerAddr", ""},
                      {"minerEndpoint", ""},
                      {"throughputManifestUrl", ""}};
  // The fields go one level down, under the argument name `input`.
  auto answer = commands[0].run(json{{"input", input}});
  ASSERT_TRUE(answer.has_value()) << answer.error().Text();
  EXPECT_EQ((*answer)["checkedAt"], 1765900000123u);
  EXPECT_EQ((*answer)["gateway"]["state"], "ok");
  EXPECT_EQ((*answer)["gateway"]["statusCode"], 200);
  // A miner that was not asked has null in place of the whole status record.
  EXPECT_EQ((*answer)["miner"]["status"], nullptr);
  EXPECT_EQ((*answer)["throughput"]["bytesPerSecond"], nullptr);
  EXPECT_EQ((*answer)["defaultInterface"], "eth0");
  // The page receives the report's records with their keys in the order they are declared.
  auto keys = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
  };
  EXPECT_EQ(keys(*answer),
            (std::vector<std::string>{"checkedAt", "interfaces", "defaultInterface", "dns",
                                      "gateway", "chainRpc", "miner", "minerEndpoint",
                                      "throughput", "proxyConfigured", "warnings"}));
  EXPECT_EQ(keys((*answer)["gateway"]),
            (std::vector<std::string>{"state", "latencyMs", "statusCode", "target", "error"}));
  EXPECT_EQ(keys((*answer)["miner"]), (std::vector<std::string>{"state", "latencyMs", "target",
                                                                 "error", "status", "metrics"}));

  // A missing key is refused, although an empty string for the same key was accepted above.
  json short_input = input;
  short_input.erase("throughputManifestUrl");
  auto refused = commands[0].run(json{{"input", short_input}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(),
            "invalid args `input` for command `network_diagnostics`: missing field "
            "`throughputManifestUrl`");
}

}  // namespace
}  // namespace zelk::desktop::network
