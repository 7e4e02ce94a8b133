// The name of a downloaded installer file:
//   name := "zelk-update-" decimal(now, Unix seconds) "-" clean(last path segment of the URL)
// clean keeps ASCII letters, digits, "-", "." and "_" and writes "_" for every other character,
// so a percent escape "%20" becomes "_20" and a name can never leave its folder. A byte that a
// URL's path carries percent-escaped (a control character, a blank, one of " < > ` { } or any
// byte of a non-ASCII character) counts as its escape: "é" becomes "_C3_A9", as it would from a
// URL parser that escaped it first. A path ending in "/"
// gives an empty segment (the name ends with "-"). The query and fragment play no part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::desktop::update {

inline constexpr std::string_view kInstallerPrefix = "zelk-update-";

// `url_path` is the URL's path, percent escapes kept.
std::string InstallerFileName(uint64_t now_unix_secs, std::string_view url_path);

}  // namespace zelk::desktop::update
