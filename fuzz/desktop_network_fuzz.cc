// Feeds outside bytes to the desktop client's readers of network input: URLs as a browser reads
// them (a serialisation reads back to itself), the probe URL rules, the EVM proxy's request
// and the diagnostics input (the page's JSON), and the local miner's /status and /metrics
// answers. None may crash; what the readers accept keeps the promises of their headers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "clients/desktop/src/http_proxy/header_rules.h"
#include "clients/desktop/src/http_proxy/proxy_request.h"
#include "clients/desktop/src/network/diagnostics_input.h"
#include "clients/desktop/src/network/miner_answers.h"
#include "clients/desktop/src/network/probe_url.h"
#include "platform/core/json_reader.h"
#include "platform/encoding/web_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelk;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto url = encoding::ParseWebUrl(text); url && url->IsSpecial() && url->scheme != "file") {
    const std::string href = url->Serialize();
    auto again = encoding::ParseWebUrl(href);
    if (!again || again->Serialize() != href) std::abort();
  }
  (void)desktop::network::SanitizeProbeUrl(text);
  if (auto status = desktop::network::StatusUrlOf(text)) {
    if (!desktop::network::ParseProbeUrl(*status)) std::abort();
  }

  if (auto status = desktop::network::ReadMinerStatus(text)) {
    for (const std::string& a : status->peer_addrs) (void)a.size();
  }
  (void)desktop::network::ReadMinerMetrics(text);

  // The page's JSON: read by the one reader of outside JSON first, as the channel does.
  if (core::ReadJson(text)) {
    const nlohmann::json payload = nlohmann::json::parse(text, nullptr, false);
    if (auto request = desktop::http_proxy::ReadProxyRequest(payload)) {
      if (request->body.size() > desktop::http_proxy::kMaxRequestBody) std::abort();
      const std::string& path = request->url.path;
      if (path != "/evm" && !path.starts_with("/evm/")) std::abort();
      for (const auto& [name, value] : request->header.Fields()) {
        if (desktop::http_proxy::DroppedRequestHeader(name) ||
            !desktop::http_proxy::ValidFieldValue(value)) {
          std::abort();
        }
      }
    }
    (void)desktop::network::ReadDiagnosticsInput(nlohmann::json{{"input", payload}});
  }
  return 0;
}
