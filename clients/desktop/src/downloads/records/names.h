// Normalisers of names and tags that reach the download files from outside.
#pragma once

#include <string>
#include <string_view>

namespace zelk::desktop::downloads {

// The last path component of `name` ("\" counts as "/"), without characters below U+0020,
// with "." and " " removed from both ends, at most 180 characters; `fallback` when nothing is
// left. The result never contains "/" or "\" and is never "." or "..".
std::string SanitizeFileName(std::string_view name, std::string_view fallback);
// The text without the ASCII white space (space, \t, \n, \r, \f, \v) at either end.
std::string_view TrimBlanks(std::string_view text);
// An entity tag without a leading "W/".
std::string StripWeakEtag(std::string_view etag);
// Trimmed of white space, without one leading "0x" or "0X".
std::string StripHexPrefix(std::string_view text);
// StripHexPrefix in lower case: the form in which roots are compared.
std::string NormalizeRoot(std::string_view text);

}  // namespace zelk::desktop::downloads
