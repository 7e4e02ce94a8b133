// The colour text of `set_backdrop`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelk::desktop {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// White space trimmed at both ends, then every leading '#' removed; the rest must be 6 or 8
// bytes: red, green, blue and optionally alpha, two hexadecimal digits each (either case). A
// pair that does not read as an unsigned hexadecimal number counts as 0 (an optional leading
// '+' is allowed, as in "+f"). Nothing for any other length.
std::optional<Rgba> ParseBackdropColor(std::string_view text);

}  // namespace zelk::desktop
