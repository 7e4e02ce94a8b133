/*
 * Gathers the machine's network facts, builds two HTTP clients, runs the probes side by side and
 * moves their results into one report. GatherNetworkFacts does the parts that depend on each other
 * in order, then hands everything the probes need to ProbeEndpoints. What touches the machine here
 * comes in through DiagnosticsEnvironment, whose System() binds the real functions. A part that
 * fails leaves its own field empty or marked as failed, and the run goes on.
 */
#include "clients/desktop/src/network/diagnostics.h"

#include <chrono>
#include <future>
#include <system_error>

#include "clients/desktop/src/network/default_route.h"
#include "clients/desktop/src/network/endpoint_probe.h"
#include "clients/desktop/src/network/error_class.h"
#include "clients/desktop/src/network/miner_probe.h"
#include "clients/desktop/src/network/probe_client.h"
#include "clients/desktop/src/network/probe_url.h"
#include "clients/desktop/src/network/throughput_probe.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::network {
namespace {

// Runs `fn` on a thread of its own, or, when none can be had, when its result is asked for.
template <typename F>
auto Start(F fn) {
  try {
    // The function is copied here, not moved, so that it is still whole for the fallback if no
    // thread can be started.
    return std::async(std::launch::async, fn);
  } catch (const std::system_error&) {
    // A deferred call runs inside get() on the calling thread, so the probe still gives its
    // result, only later.
    return std::async(std::launch::deferred, std::move(fn));
  }
}

EndpointProbe ProbeWith(http::Client* client, const std::optional<std::string>& status_url,
                        const std::string& text, const std::string& tls_target) {
  // Without a client there is nothing to send with, so the probe is reported as a TLS failure
  // against the given target. When no status URL could be made, the text itself is probed.
  if (client == nullptr) return FailedProbeResult(tls_target, kTls);
  return ProbeHttpEndpoint(*client, status_url ? *status_url : text);
}

uint64_t SystemNowUnixMs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number if cast,
  // so it becomes 0.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

DiagnosticsEnvironment DiagnosticsEnvironment::System() {
  DiagnosticsEnvironment env;
  env.list_interfaces = ListInterfaceAddresses;
  env.default_route = DefaultRouteLocalAddress;
  env.environment = ProcessEnvironment;
  env.build_client = [](bool without_proxy, int seconds) {
    return BuildProbeClient(without_proxy, seconds);
  };
  env.resolver = SystemResolve;
  env.now_unix_ms = SystemNowUnixMs;
  return env;
}

ProbeResults ProbeEndpoints(const ProbeInputs& in) {
  const NetworkDiagnosticsInput& t = in.texts;
  // The lambdas hold references to the inputs. That works because each future is collected below,
  // and a future from std::async also waits in its destructor if an exception leaves early.
  auto gateway = Start(
      [&] { return ProbeWith(in.proxied, in.gateway_status_url, t.gateway_url, t.gateway_url); });
  auto chain = Start([&] {
    return ProbeWith(in.proxied, in.chain_rpc_status_url, t.chain_rpc_url, t.chain_rpc_url);
  });
  auto miner = Start([&] { return ProbeLocalMiner(in.direct, t.miner_addr); });
  auto endpoint = Start([&] {
    if (core::TrimSpace(t.miner_endpoint).empty()) {
      EndpointProbe skipped;
      skipped.state = kStateSkipped;
      return skipped;
    }
    const std::string& url =
        in.miner_endpoint_status_url ? *in.miner_endpoint_status_url : t.miner_endpoint;
    // A host on this machine or network side that IsLocalProbeHost accepts is reached with the
    // direct client; other hosts go through the proxied one.
    http::Client* client = IsLocalProbeHost(url) ? in.direct : in.proxied;
    return ProbeWith(client, in.miner_endpoint_status_url, t.miner_endpoint, url);
  });
  auto throughput = Start([&] { return RunThroughputTest(in.proxied, t.throughput_manifest_url); });
  auto dns = Start([&] { return ResolveProbeHosts(in.dns_hosts, in.resolver); });
  ProbeResults out;
  // Collecting in a fixed order costs no extra time when the probes have threads: the wait is as
  // long as the slowest probe, not the sum.
  out.gateway = gateway.get();
  out.chain_rpc = chain.get();
  out.miner = miner.get();
  out.miner_endpoint = endpoint.get();
  out.throughput = throughput.get();
  out.dns = dns.get();
  return out;
}

NetworkDiagnostics GatherNetworkFacts(const NetworkDiagnosticsInput& input,
                                      const DiagnosticsEnvironment& env) {
  NetworkDiagnostics report;
  report.checked_at = env.now_unix_ms();
  if (auto pairs = env.list_interfaces()) {
    report.interfaces = GroupInterfaces(*pairs);
    report.default_interface = MarkDefaultInterface(report.interfaces, env.default_route());
  }
  report.proxy_configured = ProxyConfigured(env.environment());
  // The warnings draw on both the proxy flag and the grouped interfaces, so this has to follow the
  // two steps above.
  report.warnings = NetworkWarnings(report.proxy_configured, report.interfaces);

  // These two results own the clients, while ProbeInputs carries bare pointers to them. They must
  // stay in scope until ProbeEndpoints has returned.
  auto proxied = env.build_client(false, kProxiedProbeSeconds);
  auto direct = env.build_client(true, kDirectProbeSeconds);
  ProbeInputs in;
  in.texts = input;
  in.gateway_status_url = StatusUrlOf(input.gateway_url);
  in.chain_rpc_status_url = StatusUrlOf(input.chain_rpc_url);
  // A blank endpoint gets no status URL here, and ProbeEndpoints reports it as skipped instead of
  // failed.
  if (!core::TrimSpace(input.miner_endpoint).empty()) {
    in.miner_endpoint_status_url = StatusUrlOf(input.miner_endpoint);
  }
  in.proxied = proxied ? proxied->get() : nullptr;
  in.direct = direct ? direct->get() : nullptr;
  in.dns_hosts = DnsHostList(input);
  in.resolver = env.resolver;

  ProbeResults results = ProbeEndpoints(in);
  report.dns = std::move(results.dns);
  report.gateway = std::move(results.gateway);
  report.chain_rpc = std::move(results.chain_rpc);
  report.miner = std::move(results.miner);
  report.miner_endpoint = std::move(results.miner_endpoint);
  report.throughput = std::move(results.throughput);
  return report;
}

}  // namespace zelk::desktop::network
