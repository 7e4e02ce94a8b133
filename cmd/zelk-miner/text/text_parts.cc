/*
 * Cuts a text into views at a separator; a trailing separator leaves a last empty piece: "a:"
 * gives two.
 */
#include "cmd/zelk-miner/text/text_parts.h"

namespace zelk::miner {

std::vector<std::string_view> SplitAt(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace zelk::miner
