// The local facts of a diagnostics run that need no network: whether a proxy is configured in
// the environment, the warnings, and the host names to resolve.
#pragma once

#include <string>
#include <vector>

#include "clients/desktop/src/network/probe_records.h"

namespace zelk::desktop::network {

// The five texts of the page's input, in this order of their JSON keys:
// "gatewayUrl", "chainRpcUrl", "minerAddr", "minerEndpoint", "throughputManifestUrl".
struct NetworkDiagnosticsInput {
  std::string gateway_url;
  std::string chain_rpc_url;
  std::string miner_addr;
  std::string miner_endpoint;
  std::string throughput_manifest_url;
};

// Whether an entry ("NAME=value") of the environment, in its order, is HTTP_PROXY,
// HTTPS_PROXY or ALL_PROXY (any letter case) with a non-blank value. Neither names nor values
// go anywhere else.
bool ProxyConfigured(const std::vector<std::string>& environment);

// The process's environment as "NAME=value" entries.
std::vector<std::string> ProcessEnvironment();

// "proxy_configured", "vpn_interface", "no_ipv6", as they apply, in this order.
std::vector<std::string> NetworkWarnings(bool proxy_configured,
                                         const std::vector<NetworkInterfaceInfo>& interfaces);

// The distinct lower-case host names (no IP literals) of the gateway, chain RPC, miner
// endpoint and manifest URLs, in the order they first appear; unusable URLs add nothing.
std::vector<std::string> DnsHostList(const NetworkDiagnosticsInput& input);

}  // namespace zelk::desktop::network
