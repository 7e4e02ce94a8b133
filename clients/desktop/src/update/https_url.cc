/*
 * Wraps libcurl's URL parser to split a URL into parts, resolve references and format a host with
 * its port. Each call works on a handle of its own, so no state is carried between calls.
 */
#include "clients/desktop/src/update/https_url.h"

#include <curl/curl.h>

#include <memory>

namespace zelk::desktop::update {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// libcurl allocates the text and the caller must free it, so it is copied first. On failure `out`
// keeps its old value.
bool Get(CURLU* u, CURLUPart part, std::string& out, unsigned flags = 0) {
  char* s = nullptr;
  const CURLUcode rc = curl_url_get(u, part, &s, flags);
  if (rc == CURLUE_OK && s != nullptr) out = s;
  curl_free(s);
  return rc == CURLUE_OK;
}

// Reads `text`, relative to what `u` holds already when `u` holds a URL.
bool Set(CURLU* u, std::string_view text) {
  // A NUL inside would cut the text short: such a URL is refused, not shortened.
  if (text.find('\0') != std::string_view::npos) return false;
  const std::string s(text);
  // The flag admits schemes that libcurl cannot fetch, so a successful parse says nothing about
  // the scheme; callers have to look at it themselves.
  return curl_url_set(u, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

}  // namespace

core::Result<UrlParts> ParseUrl(std::string_view text) {
  UrlHandle u(curl_url());
  if (!u || !Set(u.get(), text)) return core::Fail("invalid URL");
  UrlParts parts;
  if (!Get(u.get(), CURLUPART_SCHEME, parts.scheme) || !Get(u.get(), CURLUPART_HOST, parts.host) ||
      !Get(u.get(), CURLUPART_PATH, parts.path) || !Get(u.get(), CURLUPART_URL, parts.text)) {
    return core::Fail("invalid URL");
  }
  Get(u.get(), CURLUPART_PORT, parts.port);  // CURLUE_NO_PORT: none written
  // libcurl reports an IPv6 host with its brackets: "[::1]" is stored as "::1", and HostAndPort
  // puts them back.
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  if (parts.path.empty()) parts.path = "/";
  return parts;
}

std::optional<std::string> ResolveUrl(std::string_view base, std::string_view reference) {
  UrlHandle u(curl_url());
  if (!u || !Set(u.get(), base) || !Set(u.get(), reference)) return std::nullopt;
  std::string out;
  if (!Get(u.get(), CURLUPART_URL, out)) return std::nullopt;
  return out;
}

std::string HostAndPort(const UrlParts& url) {
  // With the port kept apart, a colon in the host marks an IPv6 address: "::1" with port "8443"
  // becomes "[::1]:8443".
  const bool v6 = url.host.find(':') != std::string::npos;
  std::string out = v6 ? "[" + url.host + "]" : url.host;
  if (!url.port.empty()) out += ":" + url.port;
  return out;
}

}  // namespace zelk::desktop::update
