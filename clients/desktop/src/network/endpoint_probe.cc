/*
 * Turns one timed GET into an EndpointProbe record, and tells from a URL's host alone whether it
 * lies on this machine or a private network. Both paths begin with ParseProbeUrl, so a text it
 * rejects is neither sent nor counted as local. The request uses the full serialized URL, while
 * the target put in a record has passed through SanitizeProbeUrl.
 */
#include "clients/desktop/src/network/endpoint_probe.h"

#include "clients/desktop/src/network/error_class.h"
#include "clients/desktop/src/network/probe_exchange.h"
#include "clients/desktop/src/network/probe_url.h"
#include "platform/encoding/ip_address.h"

namespace zelk::desktop::network {

EndpointProbe FailedProbeResult(std::string_view target, std::string_view error_class) {
  EndpointProbe probe;
  probe.state = kStateFailed;
  probe.target = SanitizeProbeUrl(target);
  probe.error = std::string(error_class);
  return probe;
}

EndpointProbe ProbeHttpEndpoint(http::Client& client, std::string_view url_text) {
  auto url = ParseProbeUrl(url_text);
  if (!url) return FailedProbeResult(url_text, url.error());
  const std::string href = url->Serialize();
  EndpointProbe probe;
  probe.target = SanitizeProbeUrl(href);
  ProbeAnswer answer = RunProbeGet(client, ProbeGet{href});
  probe.latency_ms = answer.latency_ms;
  probe.status_code = answer.status;
  // The error is tested first because the next branch dereferences the status, relying on an
  // answer without an error to have one.
  if (answer.error) {
    probe.state = kStateFailed;
    probe.error = answer.error;
  } else if (*answer.status >= 200 && *answer.status <= 299) {
    probe.state = kStateOk;
  } else {
    probe.state = kStateFailed;
    probe.error = std::string(kHttp);
  }
  return probe;
}

bool IsLocalProbeHost(std::string_view url_text) {
  auto url = ParseProbeUrl(url_text);
  if (!url) return false;
  std::string host = *url->host;
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  // An IPv6 host stands in brackets in a URL, so "[::1]" is reduced to "::1" before it is parsed
  // as an address.
  if (host.starts_with("[")) host.erase(0, 1);
  if (host.ends_with("]")) host.pop_back();
  auto ip = encoding::IpAddress::Parse(host);
  if (!ip) return false;
  return ip->IsUnspecified() || ip->IsLoopback() || ip->IsPrivate() || ip->IsLinkLocalUnicast();
}

}  // namespace zelk::desktop::network
