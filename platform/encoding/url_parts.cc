/*
 * Splits a URL by cutting pieces off in a fixed order: fragment, control byte check, scheme,
 * query, then authority and path. The order decides which error is reported when several apply,
 * and the fragment's escapes are checked last. Apart from the lowered scheme, which is a string of
 * its own, the parts are views into the caller's text.
 */
#include "platform/encoding/url_parts.h"

#include <algorithm>

#include "platform/core/strconv.h"
#include "platform/encoding/url_syntax.h"

namespace zelk::encoding {
namespace {

std::unexpected<core::Error> ParseFailure(std::string_view url, std::string_view reason) {
  return core::Fail("parse " + core::Quote(url) + ": " + std::string(reason));
}

bool HasControlByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // The cast keeps bytes from 0x80 up from comparing as negative and being taken for control
    // bytes where char is signed.
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Both successful ways out of ParseUrlParts end here, so a bad path escape is reported before a
// bad fragment. Without a "#" the parts pass through unchanged.
core::Result<UrlParts> FinishFragment(std::string_view text, size_t hash, UrlParts out) {
  if (hash == std::string_view::npos) return out;
  const std::string_view fragment = text.substr(hash + 1);
  if (!UrlUnescapes(fragment, UrlMode::kFragment)) {
    return ParseFailure(text, "invalid URL escape in fragment");
  }
  out.fragment = fragment;
  return out;
}

}  // namespace

core::Result<UrlParts> ParseUrlParts(std::string_view text) {
  UrlParts out;
  const size_t hash = text.find('#');
  // With no "#", hash is npos and substr takes the whole text.
  const std::string_view u = text.substr(0, hash);
  if (HasControlByte(u)) return ParseFailure(u, "net/url: invalid control character in URL");

  const UrlSchemeSplit split = SplitUrlScheme(u);
  if (!split.ok) return ParseFailure(u, "missing protocol scheme");
  out.scheme = LowerAscii(split.scheme);
  std::string_view rest = split.rest;

  // A lone "?" at the end leaves an empty query; otherwise the query starts at the first "?".
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    out.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!out.scheme.empty()) {
      out.opaque = rest;
      return FinishFragment(text, hash, out);
    }
    const size_t colon = rest.find(':');
    const size_t slash = rest.find('/');
    // A colon after the first slash is harmless, so "a/b:c" is a relative path while "1a:b" is
    // refused.
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return ParseFailure(u, "first path segment in URL cannot contain colon");
    }
  }

  if ((!out.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    const std::string_view host = UrlAuthorityHost(authority);
    // The host is checked alone first, so that a failure of the whole authority further down can
    // only come from the user information.
    if (!ValidUrlAuthority(host)) {
      return ParseFailure(u, "invalid host or port " + core::Quote(host));
    }
    // The host is the tail of the authority, so the sizes differ exactly when there is an "@". For
    // "u:p@h" the user takes 5 - 1 - 1 = 3 characters, "u:p".
    if (host.size() != authority.size()) {
      if (!ValidUrlAuthority(authority)) return ParseFailure(u, "net/url: invalid userinfo");
      out.has_user = true;
      out.user = authority.substr(0, authority.size() - host.size() - 1);
    }
    out.host = host;
  }
  if (!UrlUnescapes(rest, UrlMode::kPath)) return ParseFailure(u, "invalid URL escape in path");
  out.path = rest;
  return FinishFragment(text, hash, out);
}

}  // namespace zelk::encoding
