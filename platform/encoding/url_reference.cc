/*
 * Walks a reference through the shared syntax checks and returns its authority as a view into the
 * caller's text. An empty view means that the text was accepted but names no authority, while
 * nullopt means that it was refused; callers must keep the two apart.
 */
#include "platform/encoding/url_reference.h"

#include "platform/encoding/url_syntax.h"

namespace zelk::encoding {

std::optional<std::string_view> UrlReferenceAuthority(std::string_view text) {
  const std::optional<std::string_view> u = UrlWithoutFragment(text);
  if (!u) return std::nullopt;
  if (*u == "*") return std::string_view();
  const UrlSchemeSplit split = SplitUrlScheme(*u);
  if (!split.ok) return std::nullopt;
  std::string_view rest = split.rest;

  // The query is not checked. A lone trailing "?" is cut like any other query.
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);

  if (!rest.starts_with('/')) {
    if (split.has_scheme) return std::string_view();  // opaque
    // Without a slash, find gives npos and the segment is all of the rest.
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) return std::nullopt;
  }

  std::string_view authority;
  std::string_view path = rest;
  if ((split.has_scheme || !rest.starts_with("///")) && rest.starts_with("//")) {
    authority = rest.substr(2);
    path = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      path = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (!ValidUrlAuthority(authority)) return std::nullopt;
  }
  // The path is not returned, yet a bad escape in it still refuses the whole text, even when the
  // authority is valid.
  if (!UrlUnescapes(path, UrlMode::kPath)) return std::nullopt;
  return authority;
}

}  // namespace zelk::encoding
