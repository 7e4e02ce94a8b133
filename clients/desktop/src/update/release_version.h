// Release versions as the release manifest and the client write them: numbers separated by
// dots, optionally after one "v" ("1.4.2", "v2.0"). Compared as the web interface compares them,
// so that both halves of an update agree on what is newer.
#pragma once

#include <string_view>

namespace zelk::desktop::update {

// Negative, zero or positive as `a` is older than, equal to or newer than `b`. One leading
// lower-case "v" is dropped; each dotted part counts as the whole number it starts with (after
// leading blanks and one sign; 0 when it starts with none); a missing part counts 0.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace zelk::desktop::update
