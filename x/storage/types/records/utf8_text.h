// Well-formed UTF-8 as RFC 3629 defines it: no invalid or cut-off sequences, no overlong
// forms, no surrogate code points, nothing above U+10FFFF.
#pragma once

#include <string_view>

#include "platform/core/strconv.h"

namespace zelk::storage {

inline bool IsWellFormedUTF8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const core::Rune r = core::DecodeRune(text, i);
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

}  // namespace zelk::storage
