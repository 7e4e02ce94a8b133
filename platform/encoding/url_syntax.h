// The generic URL syntax (RFC 3986) checked the way Go's net/url.Parse checks it:
//   [scheme ":"] ["//" authority] path ["?" query] ["#" fragment]
//   authority := [userinfo "@"] host [":" port]
// These are the shared pieces; callers put them together for the URLs they accept.
#pragma once

#include <optional>
#include <string_view>

namespace zelk::encoding {

// The parts of a URL whose percent escapes and characters are checked apart.
enum class UrlMode { kPath, kHost, kZone, kUserPassword, kFragment };

// Whether percent-decoding `s` in this mode succeeds (Go's unescape): well-formed escapes,
// and in a host or zone no byte that must be escaped there.
bool UrlUnescapes(std::string_view s, UrlMode mode);

// Whether an authority is valid: a host of allowed characters (a bracketed IPv6 literal with
// an optional zone, or a name) with an optional all-digit port, and an optional user
// information of allowed characters before the last "@".
bool ValidUrlAuthority(std::string_view authority);

// The host part of an authority: what follows its last "@".
std::string_view UrlAuthorityHost(std::string_view authority);

// The text before its fragment, once the fragment's escapes and the absence of control bytes
// before it are checked; nullopt when either check fails.
std::optional<std::string_view> UrlWithoutFragment(std::string_view text);

// A URL split after its scheme: a letter, then letters, digits, "+", "-" or ".", up to the first
// ":". `ok` is false for a text that starts with ":" (missing protocol scheme).
struct UrlSchemeSplit {
  bool ok = true;
  bool has_scheme = false;
  std::string_view scheme;
  std::string_view rest;
};
UrlSchemeSplit SplitUrlScheme(std::string_view u);

}  // namespace zelk::encoding
