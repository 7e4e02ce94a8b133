#include "clients/desktop/src/network/report_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testing/vectors/vector_file.h"

namespace zelk::desktop::network {
namespace {

// The fixtures were written by hand from the report's description, key by key.
std::string Fixture(const std::string& name) {
  return vectors::SourceText("clients/desktop/src/network/tests/fixtures/" + name);
}

EndpointProbe Endpoint(std::string state, std::optional<uint64_t> latency,
                       std::optional<uint16_t> status, std::string target,
                       std::optional<std::string> error) {
  return EndpointProbe{std::move(state), latency, status, std::move(target), std::move(error)};
}

TEST(ReportJsonTest, FullReportByteForByte) {
  NetworkDiagnostics r;
  r.checked_at = 1765900000123;
  r.interfaces = {
      {"Wi-Fi \xc3\xa9", "physical", {}, {"fe80::1"}, false},
      {"eth0", "physical", {"10.0.0.10", "10.0.0.2"}, {"2001:db8::1"}, true},
      {"tun\x1f"
       "0",
       "vpn",
       {"100.64.0.1"},
       {},
       false},
  };
  r.default_interface = "eth0";
  r.dns = {{"gw.example", "ok", 12, {"10.0.0.10", "10.0.0.2"}, std::nullopt},
           {"rpc.example", "failed", 2000, {}, "timeout"}};
  r.gateway = Endpoint("ok", 35, 200, "https://gw.example/status", std::nullopt);
  r.chain_rpc =
      Endpoint("failed", 3, std::nullopt, "http://rpc.example/say \"hi\"\n\\/", "connection");
  r.miner.state = "ok";
  r.miner.latency_ms = 1;
  r.miner.target = "http://127.0.0.1:9090/status";
  r.miner.status = MinerNodeStatus{
      "relay",    true,  "12D3KooWabc", {"/ip4/1.2.3.4/tcp/4001"}, 18446744073709551615ull,
      1073741824, false, 1765899999};
  r.miner.metrics = MinerMetrics{5, std::nullopt, 0, std::nullopt};
  r.miner_endpoint = Endpoint("skipped", std::nullopt, std::nullopt, "", std::nullopt);
  r.throughput = ThroughputProbe{"ok",         40,      206, "https://dl.example/zelk.dmg",
                                 std::nullopt, 1048576, 500, 1048576.0 * 1000.0 / 500.0};
  r.proxy_configured = true;
  r.warnings = {"proxy_configured", "vpn_interface"};
  EXPECT_EQ(WriteDiagnosticsJson(r), Fixture("report_full.json"));
}

TEST(ReportJsonTest, EmptyAndSkippedReportByteForByte) {
  NetworkDiagnostics r;
  r.gateway = Endpoint("failed", std::nullopt, std::nullopt, "", "invalid_url");
  r.chain_rpc = r.gateway;
  r.miner.state = "skipped";
  r.miner_endpoint = Endpoint("skipped", std::nullopt, std::nullopt, "", std::nullopt);
  r.throughput.state = "skipped";
  r.warnings = {"no_ipv6"};
  EXPECT_EQ(WriteDiagnosticsJson(r), Fixture("report_empty.json"));
}

TEST(ReportJsonTest, NumbersOfBytesPerSecond) {
  struct Case {
    double value;
    const char* want;
  };
  // The digits are Python's repr of the same doubles (also shortest round-trip).
  const Case cases[] = {
      {2097152.0, "2097152.0"},
      {0.0, "0.0"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {1048576000.0 / 3, "349525333.3333333"},
      {9007199254740994.0, "9007199254740994.0"},
      {1e16, "1e16"},
      {1.2345678901234567e16, "1.2345678901234568e16"},
      {1e-5, "0.00001"},
      {1.5e-7, "1.5e-7"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ReportNumber(c.value), c.want);
  }
  ThroughputProbe infinite;
  infinite.bytes_per_second = std::numeric_limits<double>::infinity();
  NetworkDiagnostics r;
  r.throughput = infinite;
  EXPECT_NE(WriteDiagnosticsJson(r).find("\"bytesPerSecond\":null"), std::string::npos);
}

TEST(ReportJsonTest, CheckedAtIsMilliseconds) {
  NetworkDiagnostics r;
  r.checked_at = 1765900000123;
  const std::string text = WriteDiagnosticsJson(r);
  EXPECT_TRUE(text.starts_with("{\"checkedAt\":1765900000123,")) << text;
}

}  // namespace
}  // namespace zelk::desktop::network
