#include "platform/core/outside_text.h"

#include <algorithm>

#include "platform/core/print_rune.h"
#include "platform/core/strconv.h"

namespace zelk::core {
namespace {

constexpr std::string_view kEllipsis = "\xe2\x80\xa6";  // U+2026

}  // namespace

std::string OutsideText(std::string_view text, size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes));
  // Where the text may be cut with room for the ellipsis: the end of the last rune that fits.
  size_t cut = 0;
  bool space = false;
  for (size_t i = 0; i < text.size();) {
    const Rune r = DecodeRune(text, i);
    const bool printable = r.valid && r.value != ' ' && IsPrint(r.value);
    if (!printable) {
      space = !out.empty();
      i += r.size;
      continue;
    }
    const size_t need = (space ? 1 : 0) + r.size;
    if (out.size() + need > max_bytes) {
      // Too little room for the ellipsis: the runes that fit.
      if (max_bytes < kEllipsis.size()) return out;
      out.resize(cut);
      out += kEllipsis;
      return out;
    }
    if (space) out += ' ';
    space = false;
    out.append(text.substr(i, r.size));
    if (out.size() + kEllipsis.size() <= max_bytes) cut = out.size();
    i += r.size;
  }
  return out;
}

}  // namespace zelk::core
