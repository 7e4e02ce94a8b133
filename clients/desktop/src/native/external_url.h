// The links `open_external` hands to the user's default program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk::desktop {

// The normalised text of `url` when it is an absolute URL whose scheme (compared in lower
// case) is "http", "https" or "mailto"; nothing otherwise. Leading and trailing C0 controls and
// blanks are removed, tabs and line breaks dropped, the scheme and an http(s) host lower-cased,
// and blanks, controls, non-ASCII bytes and the characters "<>`" percent-encoded. An http(s)
// URL must have a non-empty host after "//". The result never begins with '-', so it is safe
// as one argument of a program.
std::optional<std::string> NormaliseExternalUrl(std::string_view url);

}  // namespace zelk::desktop
