/*
 * Works out the parts of a report that come from local data alone. ProcessEnvironment copies the
 * process's own variables; the other functions look only at their arguments, so a caller can pass
 * fixed data instead. The proxy answer feeds NetworkWarnings as a plain flag, and DnsHostList
 * reuses ParseProbeUrl to decide which URLs are usable.
 */
#include "clients/desktop/src/network/network_facts.h"

#include <algorithm>

#include "clients/desktop/src/network/interfaces.h"
#include "clients/desktop/src/network/probe_url.h"
#include "platform/core/strconv.h"
#include "platform/encoding/ip_address.h"

extern char** environ;

namespace zelk::desktop::network {

bool ProxyConfigured(const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view name(entry.data(), eq);
    // NO_PROXY is not among these names, so it never makes the answer true.
    if (!core::EqualFoldASCII(name, "HTTP_PROXY") && !core::EqualFoldASCII(name, "HTTPS_PROXY") &&
        !core::EqualFoldASCII(name, "ALL_PROXY")) {
      continue;
    }
    // A blank value does not end the search: after "HTTP_PROXY= " a later ALL_PROXY entry can
    // still answer true.
    if (!core::TrimSpace(std::string_view(entry).substr(eq + 1)).empty()) return true;
  }
  return false;
}

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> out;
  // The array ends with a null pointer, and `environ` itself can be null, for example after
  // clearenv().
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::vector<std::string> NetworkWarnings(bool proxy_configured,
                                         const std::vector<NetworkInterfaceInfo>& interfaces) {
  std::vector<std::string> out;
  if (proxy_configured) out.emplace_back("proxy_configured");
  if (std::any_of(interfaces.begin(), interfaces.end(),
                  [](const NetworkInterfaceInfo& i) { return i.kind == "vpn"; })) {
    out.emplace_back("vpn_interface");
  }
  if (!HasGlobalIpv6(interfaces)) out.emplace_back("no_ipv6");
  return out;
}

std::vector<std::string> DnsHostList(const NetworkDiagnosticsInput& input) {
  std::vector<std::string> hosts;
  // `miner_addr` is left out, so its host adds no name.
  for (const std::string* text : {&input.gateway_url, &input.chain_rpc_url, &input.miner_endpoint,
                                  &input.throughput_manifest_url}) {
    auto url = ParseProbeUrl(*text);
    if (!url) continue;
    // ParseProbeUrl refuses a URL without a host, so the optional holds a value here.
    std::string host = *url->host;
    // The parser has already lower-cased a domain and written an address in its own form.
    if (host.starts_with("[") || encoding::IpAddress::Parse(host)) continue;
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
  }
  return hosts;
}

}  // namespace zelk::desktop::network
