// The authority of a URL reference, read by the generic URL syntax (RFC 3986) the way Go's
// net/url.Parse reads it:
//   [scheme ":"] ["//" authority] path ["?" query] ["#" fragment]
// A text with a scheme and no "/" after it is opaque and has no authority; a text without a
// scheme whose first path segment holds a ":" is refused.
#pragma once

#include <optional>
#include <string_view>

namespace zelk::encoding {

// The authority ("userinfo@host:port", possibly empty) of a text that parses as a URL
// reference; nullopt when it does not parse: a control byte before the fragment, a missing
// scheme before ":", a colon in the first segment of a relative path, a bad percent escape, a
// host of disallowed characters or with a port that is not all digits, a bracketed host
// without "]", or a user information of disallowed characters. The text is not trimmed.
std::optional<std::string_view> UrlReferenceAuthority(std::string_view text);

}  // namespace zelk::encoding
