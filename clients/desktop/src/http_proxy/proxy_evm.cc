#include "clients/desktop/src/http_proxy/proxy_evm.h"

#include <iterator>

#include "clients/desktop/src/http_proxy/header_rules.h"
#include "clients/desktop/src/http_proxy/proxy_request.h"
#include "p2pnet/guarded_http.h"
#include "platform/core/base64.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/address_blocked.h"
#include "platform/http/curl_client.h"
#include "platform/http/errors.h"

namespace zelk::desktop::http_proxy {
namespace {

bool NeverBlocked(const std::optional<encoding::IpAddress>&) { return false; }

}  // namespace

// The gateways the web interface's pool starts from (its chain/networkUrls.ts and
// chain/builtinGateways.ts): both networks' configured gateways and the test network's two
// further ones.
constexpr std::string_view kBuiltInGatewayOrigins[] = {
    "https://mainnet.rpc.zelk.network", "https://testnet.rpc.zelk.network",
    "https://testnet2.rpc.zelk.network", "https://testnet-cn.rpc.zelk.network:8443"};

std::vector<std::string> DefaultGatewayOrigins() {
  std::vector<std::string> out(std::begin(kBuiltInGatewayOrigins),
                               std::end(kBuiltInGatewayOrigins));
  std::string_view list = ZELK_EVM_GATEWAY_ORIGINS;
  while (!list.empty()) {
    size_t sep = list.find(',');
    std::string_view one = list.substr(0, sep);
    if (!one.empty()) out.emplace_back(one);
    if (sep == std::string_view::npos) break;
    list.remove_prefix(sep + 1);
  }
  return out;
}

core::Result<nlohmann::json> ProxyEvm(const nlohmann::json& payload, const ProxyPolicy& policy) {
  ASSIGN_OR_RETURN(ProxyRequest request, ReadProxyRequest(payload));
  bool allowed = false;
  for (const std::string& origin : policy.allowed_origins)
    allowed |= SameOrigin(request.url, origin);
  if (!allowed && policy.page_gateways) allowed = policy.page_gateways->Allows(request.url);
  if (!allowed) return core::Fail("proxy url is not a configured gateway");

  http::ClientOptions options;
  options.timeout = policy.timeout;
  options.max_redirects = 0;
  options.max_body_bytes = kMaxResponseBody;
  // The guard sees each address the host resolves to as the connection is made, so a name
  // that resolves to a private address is refused too; a guarded client uses no proxy, so
  // that the address it checks is the one it reaches.
  const p2pnet::BlockedFn blocked = policy.allow_private_targets
                                        ? p2pnet::BlockedFn(NeverBlocked)
                                        : p2pnet::BlockedFn(encoding::AddressBlocked);
  options.dial_guard = [blocked](const std::string& host, const std::string& port,
                                 const std::string& ip) {
    return p2pnet::CheckDial(host, port, ip, blocked);
  };
  http::CurlClient client(options);

  http::Request upstream;
  upstream.method = request.method;
  upstream.url = request.url.Serialize();
  upstream.header = std::move(request.header);
  upstream.body = std::move(request.body);
  auto response = client.Do(upstream, http::CancelToken());
  if (!response) {
    if (response.error().Is(http::kResponseTooLarge)) {
      return core::Fail("proxy response is too large");
    }
    return core::Fail(response.error());
  }
  nlohmann::json headers = nlohmann::json::array();
  for (auto& [name, value] : FilterProxyResponseHeaders(response->header)) {
    headers.push_back(nlohmann::json::array({std::move(name), std::move(value)}));
  }
  nlohmann::json answer = nlohmann::json::object();
  answer["body_base64"] = core::Base64Encode(core::ByteView(
      reinterpret_cast<const uint8_t*>(response->body.data()), response->body.size()));
  answer["headers"] = std::move(headers);
  answer["status"] = response->status;
  return answer;
}

}  // namespace zelk::desktop::http_proxy
