// One diagnostics run: the machine's network facts, then the six probes at once, assembled
// into the report. Nothing outlives a run; runs share nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clients/desktop/src/network/dns_probe.h"
#include "clients/desktop/src/network/interfaces.h"
#include "clients/desktop/src/network/network_facts.h"
#include "clients/desktop/src/network/probe_records.h"
#include "platform/core/error.h"
#include "platform/http/client.h"

namespace zelk::desktop::network {

// What a run asks of the machine; each member defaults to the real thing, and tests replace
// the ones that would reach outside the loopback address.
struct DiagnosticsEnvironment {
  std::function<std::optional<std::vector<InterfaceAddress>>()> list_interfaces;
  std::function<std::optional<encoding::IpAddress>()> default_route;
  std::function<std::vector<std::string>()> environment;
  std::function<core::Result<std::unique_ptr<http::Client>>(bool without_proxy, int seconds)>
      build_client;
  Resolver resolver;
  std::function<uint64_t()> now_unix_ms;

  // The real machine.
  static DiagnosticsEnvironment System();
};

struct ProbeInputs {
  NetworkDiagnosticsInput texts;
  std::optional<std::string> gateway_status_url;
  std::optional<std::string> chain_rpc_status_url;
  std::optional<std::string> miner_endpoint_status_url;
  http::Client* proxied = nullptr;  // null when it could not be built
  http::Client* direct = nullptr;   // null when it could not be built
  std::vector<std::string> dns_hosts;
  Resolver resolver;
};

struct ProbeResults {
  EndpointProbe gateway;
  EndpointProbe chain_rpc;
  MinerProbe miner;
  EndpointProbe miner_endpoint;
  ThroughputProbe throughput;
  std::vector<DnsProbe> dns;
};

// The six probes concurrently; completes when all have. Never fails.
ProbeResults ProbeEndpoints(const ProbeInputs& in);

// The whole run. Never fails.
NetworkDiagnostics GatherNetworkFacts(const NetworkDiagnosticsInput& input,
                                      const DiagnosticsEnvironment& env);

}  // namespace zelk::desktop::network
