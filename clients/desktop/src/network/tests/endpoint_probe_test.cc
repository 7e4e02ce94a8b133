/*
 * Probes HTTP endpoints on loopback and checks the state, status code, error class, target and
 * latency that come back. One handler answers by path, so a single server supplies a success, an
 * error status and a redirect, while a closed port and unusable URLs cover the cases without an
 * answer. Further tests check which hosts count as local and which kind of client obeys the proxy
 * set in the environment.
 */
#include "clients/desktop/src/network/endpoint_probe.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>

#include "clients/desktop/src/network/probe_client.h"
#include "clients/desktop/src/testing/handler_server.h"

namespace zelk::desktop::network {
namespace {

void Routes(http::ResponseWriter& w, http::ServerRequest& r) {
  // The path is compared without its query, so "/status?token=secret" still reaches the first
  // branch.
  const std::string path(r.Path());
  if (path == "/status") {
    w.WriteHeader(200);
    (void)w.Write(std::string(4 * 1024 * 1024, 'x'));  // never read by the probe
  } else if (path == "/down/status") {
    w.WriteHeader(503);
  } else if (path == "/moved/status") {
    // The redirect leads to a path that answers 200. A client that followed it would report "ok",
    // so the 301 expected below shows that redirects are not followed.
    w.header().Set("Location", "/status");
    w.WriteHeader(301);
  } else {
    w.WriteHeader(404);
  }
}

std::unique_ptr<http::Client> Direct() {
  auto client = BuildProbeClient(true, kDirectProbeSeconds);
  EXPECT_TRUE(client.has_value());
  // A failed EXPECT does not leave the function, so a failed build yields null here and the
  // caller's ASSERT_NE stops the test before the client is used.
  return client ? std::move(*client) : nullptr;
}

TEST(EndpointProbeTest, OutcomesOnLoopback) {
  testing::HandlerServer server(Routes);
  ASSERT_TRUE(server.ok());
  auto client = Direct();
  ASSERT_NE(client, nullptr);
  struct Case {
    std::string url;
    const char* state;
    std::optional<uint16_t> status;
    std::optional<std::string> error;
    std::string target;
  };
  uint16_t closed = 0;
  {
    testing::HandlerServer gone(Routes);
    // The port is read while the server lives; the end of the block destroys the server, and only
    // the number is kept for the refused connection.
    closed = gone.port();
  }
  const std::string closed_url = "http://127.0.0.1:" + std::to_string(closed) + "/status";
  const Case cases[] = {
      {server.Url("/status?token=secret"), "ok", 200, std::nullopt, server.Url("/status")},
      {server.Url("/down/status"), "failed", 503, "http", server.Url("/down/status")},
      {server.Url("/moved/status"), "failed", 301, "http", server.Url("/moved/status")},
      {closed_url, "failed", std::nullopt, "connection", closed_url},
      {"", "failed", std::nullopt, "invalid_url", ""},
      {"ftp://u:p@files.example/x?y", "failed", std::nullopt, "unsupported",
       "ftp://files.example/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EndpointProbe p = ProbeHttpEndpoint(*client, c.url);
    EXPECT_EQ(p.state, c.state);
    EXPECT_EQ(p.status_code, c.status);
    EXPECT_EQ(p.error, c.error);
    EXPECT_EQ(p.target, c.target);
    // A refused connection still has a latency, because a request was attempted. The two URL
    // errors are found before anything is sent. For the "ok" case the error is nullopt, which
    // differs from both words, so sent is true.
    const bool sent = c.error != "invalid_url" && c.error != "unsupported";
    EXPECT_EQ(p.latency_ms.has_value(), sent);
  }
}

TEST(EndpointProbeTest, LocalHostsGoDirect) {
  struct Case {
    const char* url;
    bool local;
  };
  const Case cases[] = {
      {"http://localhost:9090", true},
      {"http://LOCALHOST", true},
      {"http://miner.localhost/", true},
      {"http://192.168.1.5:9090", true},
      {"http://[fe80::1]:9090", true},
      {"http://[::1]/", true},
      {"http://0.0.0.0:1", true},
      {"http://10.2.3.4", true},
      {"http://172.16.0.1", true},
      {"http://172.32.0.1", false},
      {"http://169.254.9.9", true},
      {"http://[fd12::1]", true},
      {"https://miner.example", false},
      {"http://8.8.8.8", false},
      {"not a url", false},
      {"http://localhost.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(IsLocalProbeHost(c.url), c.local);
  }
}

// The proxied client goes through the proxy of the environment; the direct one never does.
TEST(ProbeClientTest, ProxiedUsesTheEnvironmentsProxyAndDirectDoesNot) {
  std::atomic<int> proxied_requests{0};
  testing::HandlerServer proxy([&](http::ResponseWriter& w, http::ServerRequest& r) {
    // A forward proxy sees the absolute URL as the request target.
    if (r.Target().starts_with("http://")) ++proxied_requests;
    // The target never sends 299, so the status code alone tells which server answered.
    w.WriteHeader(299);
  });
  testing::HandlerServer target(
      [](http::ResponseWriter& w, http::ServerRequest&) { w.WriteHeader(200); });
  ASSERT_TRUE(proxy.ok() && target.ok());
  ::setenv("http_proxy", proxy.Url("").c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // Both clients are built and used while http_proxy is set, so the direct one has a proxy it must
  // ignore. The no_proxy variables are cleared first, since an entry covering loopback would let
  // the proxied client bypass the proxy.
  auto proxied = BuildProbeClient(false, kProxiedProbeSeconds);
  auto direct = BuildProbeClient(true, kDirectProbeSeconds);
  ASSERT_TRUE(proxied.has_value() && direct.has_value());
  EndpointProbe via_proxy = ProbeHttpEndpoint(**proxied, target.Url("/status"));
  EndpointProbe straight = ProbeHttpEndpoint(**direct, target.Url("/status"));
  ::unsetenv("http_proxy");
  EXPECT_EQ(via_proxy.status_code, 299);
  // A direct probe that went through the proxy as well would make this 2.
  EXPECT_EQ(proxied_requests.load(), 1);
  EXPECT_EQ(straight.status_code, 200);
}

}  // namespace
}  // namespace zelk::desktop::network
