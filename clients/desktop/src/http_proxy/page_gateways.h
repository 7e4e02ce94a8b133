// The gateways the page's pool uses besides the built-in ones (those the chain lists and those
// the user added), as the page last named them: the EVM proxy may reach their origins too.
//
// The list comes from the page, so it widens nothing but the set of origins: every exchange
// still takes the proxy's own checks (an http(s) URL whose path is "/evm" or lies below
// "/evm/", the allowed methods, the bounded bodies and headers) and its dial guard, which
// refuses loopback, private and link-local addresses unless a test allows them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/encoding/web_url.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::http_proxy {

// The page's pool holds the built-in gateways, at most four of the user's and the chain's
// list; a longer list is refused.
inline constexpr size_t kMaxPageGateways = 64;

// The origin ("scheme://host" or "scheme://host:port") of a gateway base URL: an absolute
// http or https URL with a host and without credentials, query or fragment. Nothing for any
// other text.
std::optional<std::string> GatewayOrigin(std::string_view base_url);

// Thread-safe.
class PageGateways {
 public:
  // Replaces the list with the origins of `base_urls`. A list longer than kMaxPageGateways
  // ("too many gateways: at most 64") or one holding a text that is not a gateway base URL
  // ("not an http(s) gateway URL: <text>") is refused, and the list stays as it was.
  core::Status Set(const std::vector<std::string>& base_urls);
  // Whether `url` lies at one of the listed origins.
  bool Allows(const encoding::WebUrl& url) const;
  std::vector<std::string> Origins() const;

 private:
  mutable core::Mutex mu_;
  std::vector<std::string> origins_ GUARDED_BY(mu_);  // each once
};

// Whether `url` lies at `origin` (scheme, host and port alike, a default port counting as
// given).
bool SameOrigin(const encoding::WebUrl& url, const std::string& origin);

}  // namespace zelk::desktop::http_proxy
