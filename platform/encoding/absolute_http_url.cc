#include "platform/encoding/absolute_http_url.h"

#include <cstdint>

#include "platform/core/strconv.h"
#include "platform/encoding/url_syntax.h"

namespace zelk::encoding {

namespace {

bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

bool IsAbsoluteHttpUrl(std::string_view text) {
  const std::optional<std::string_view> u = UrlWithoutFragment(text);
  if (!u) return false;
  const UrlSchemeSplit split = SplitUrlScheme(*u);
  if (!split.ok) return false;
  if (!EqualsFolded(split.scheme, "http") && !EqualsFolded(split.scheme, "https")) return false;

  // The query is not checked.
  std::string_view rest = split.rest;
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (rest.substr(0, 2) != "//") return false;  // opaque or without authority: no host

  std::string_view authority = rest.substr(2);
  std::string_view path;
  if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
    path = authority.substr(slash);
    authority = authority.substr(0, slash);
  }
  if (!ValidUrlAuthority(authority)) return false;
  if (!UrlUnescapes(path, UrlMode::kPath)) return false;
  // Percent escapes below %80 are refused in a host, so the decoded host is empty exactly when
  // the written one is.
  return !UrlAuthorityHost(authority).empty();
}

}  // namespace zelk::encoding
