/*
 * Lowers ASCII letters and looks for substrings; the search itself respects case, so a case-blind
 * match needs lowered text and lowered needles.
 */
#include "cmd/zelk-miner/text/lower_text.h"

namespace zelk::miner {

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view n : needles) {
    if (text.find(n) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace zelk::miner
