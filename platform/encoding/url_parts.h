// A URL split into its parts the way Go's net/url.Parse splits it:
//   [scheme ":"] ["//" authority] path ["?" query] ["#" fragment]
//   authority := [userinfo "@"] host [":" port]
// A text with a scheme and no "/" after it is opaque: everything between the scheme's ":" and
// the query is its opaque part, and it has no authority or path.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::encoding {

struct UrlParts {
  std::string scheme;       // lower case, without ":"; empty when the text has none
  std::string_view opaque;  // the opaque part, empty unless the URL is opaque
  bool has_user = false;    // an "@" stood in the authority (an empty user name counts)
  std::string_view user;    // the user information as written, before the last "@"
  std::string_view host;    // host and port as written, without the user information
  std::string_view path;    // as written, not decoded
  std::string_view query;   // without "?"
  std::string_view fragment;  // without "#"
};

// Splits `text` (which must outlive the result), with Go's checks. Errors, each as
// `parse "<url>": <reason>`, <url> being the text before its fragment (the whole text for a
// fragment's own error):
//   "net/url: invalid control character in URL"   a byte below 0x20 or 0x7f before the fragment
//   "missing protocol scheme"                     the text starts with ":"
//   "first path segment in URL cannot contain colon"
//   "invalid host or port %q"                     (the host part)
//   "net/url: invalid userinfo"
//   "invalid URL escape in path" / "invalid URL escape in fragment"
core::Result<UrlParts> ParseUrlParts(std::string_view text);

}  // namespace zelk::encoding
