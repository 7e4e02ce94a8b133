// Whether a text is an absolute http(s) URL, read by the generic URL syntax the way Go's
// net/url.Parse reads it.
#pragma once

#include <string_view>

namespace zelk::encoding {

// True when `text` parses as a URL (no control bytes outside the fragment, well-formed percent
// escapes, a host of allowed characters with an optional all-digit port, a userinfo of allowed
// characters), its scheme is "http" or "https" in any letter case, and its host part is not
// empty. The text is not trimmed.
bool IsAbsoluteHttpUrl(std::string_view text);

}  // namespace zelk::encoding
