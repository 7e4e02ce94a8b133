/*
 * Reduces gateway base URLs to origins and answers whether a request URL lies at one of them. Set
 * builds the new list through GatewayOrigin, and Allows compares each stored origin by SameOrigin;
 * the mutex guards the list they share.
 */
#include "clients/desktop/src/http_proxy/page_gateways.h"

#include <algorithm>

namespace zelk::desktop::http_proxy {

std::optional<std::string> GatewayOrigin(std::string_view base_url) {
  auto url = encoding::ParseWebUrl(base_url);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
  if (!url->host || url->host->empty()) return std::nullopt;
  if (!url->username.empty() || !url->password.empty()) return std::nullopt;
  if (url->query || url->fragment) return std::nullopt;
  std::string origin = url->scheme + "://" + *url->host;
  if (url->port) origin += ":" + std::to_string(*url->port);
  return origin;
}

bool SameOrigin(const encoding::WebUrl& url, const std::string& origin_text) {
  auto origin = encoding::ParseWebUrl(origin_text);
  return origin && origin->scheme == url.scheme && origin->host == url.host &&
         origin->PortOrDefault() == url.PortOrDefault();
}

core::Status PageGateways::Set(const std::vector<std::string>& base_urls) {
  // Counted before duplicates are folded, so 65 copies of one URL are refused.
  if (base_urls.size() > kMaxPageGateways) {
    return core::Fail("too many gateways: at most " + std::to_string(kMaxPageGateways));
  }
  std::vector<std::string> origins;
  for (const std::string& text : base_urls) {
    auto origin = GatewayOrigin(text);
    if (!origin) return core::Fail("not an http(s) gateway URL: " + text);
    if (std::find(origins.begin(), origins.end(), *origin) == origins.end()) {
      origins.push_back(std::move(*origin));
    }
  }
  // Taken only once every URL has passed, so a refusal leaves the old list and readers never see a
  // half-built one.
  core::MutexLock lock(mu_);
  origins_ = std::move(origins);
  return {};
}

bool PageGateways::Allows(const encoding::WebUrl& url) const {
  core::MutexLock lock(mu_);
  return std::any_of(origins_.begin(), origins_.end(),
                     [&](const std::string& origin) { return SameOrigin(url, origin); });
}

std::vector<std::string> PageGateways::Origins() const {
  core::MutexLock lock(mu_);
  return origins_;
}

}  // namespace zelk::desktop::http_proxy
