/*
 * Turns a proxy choice, an overall time-out and a CA file into a curl client with the probes'
 * fixed connect limit.
 */
#include "clients/desktop/src/network/probe_client.h"

#include "platform/http/curl_client.h"

namespace zelk::desktop::network {

core::Result<std::unique_ptr<http::Client>> BuildProbeClient(bool without_proxy,
                                                             int overall_seconds,
                                                             const std::string& ca_file) {
  // In libcurl a time-out of 0 means no limit, so zero is refused along with negative values.
  if (overall_seconds <= 0) return core::Fail("probe client: time-out must be positive");
  http::ClientOptions options;
  options.timeout = std::chrono::seconds(overall_seconds);
  options.connect_timeout = std::chrono::seconds(kProbeConnectSeconds);
  options.max_redirects = 0;
  options.without_proxy = without_proxy;
  options.ca_file = ca_file;
  return std::unique_ptr<http::Client>(std::make_unique<http::CurlClient>(options));
}

}  // namespace zelk::desktop::network
