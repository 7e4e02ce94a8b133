/*
 * Cleans file names, entity tags and roots with plain byte operations that don't depend on the
 * locale. SanitizeFileName works in a fixed order: cut to the last component, drop control
 * characters, trim, then limit the length. NormalizeRoot builds on StripHexPrefix, which builds on
 * TrimBlanks.
 */
#include "clients/desktop/src/downloads/records/names.h"

#include <cstdint>

namespace zelk::desktop::downloads {
namespace {

bool IsAsciiBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The byte length of the UTF-8 sequence that starts with `lead` (1 for a stray byte, so that
// the walk always moves on).
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  // Bytes from 0xF8 up pass the test above and land here, where they count as 1.
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string SanitizeFileName(std::string_view name, std::string_view fallback) {
  std::string s(name);
  for (char& c : s) {
    // One separator is enough for the search below: "C:\docs\a.txt" becomes "a.txt".
    if (c == '\\') c = '/';
  }
  if (auto slash = s.rfind('/'); slash != std::string::npos) s.erase(0, slash + 1);
  std::string kept;
  kept.reserve(s.size());
  for (char c : s) {
    // The unsigned cast keeps UTF-8 bytes from 0x80 up, which a signed char would make negative
    // and drop.
    if (static_cast<unsigned char>(c) >= 0x20) kept.push_back(c);
  }
  // Trimming follows the control character filter, so dots behind such a character go too:
  // "\x01.." ends up empty and gives the fallback.
  size_t begin = 0, end = kept.size();
  while (begin < end && (kept[begin] == '.' || kept[begin] == ' ')) ++begin;
  while (end > begin && (kept[end - 1] == '.' || kept[end - 1] == ' ')) --end;
  kept = kept.substr(begin, end - begin);
  // At most 180 characters, counted as code points, never cutting a sequence apart.
  size_t at = 0, count = 0;
  while (at < kept.size() && count < 180) {
    at += SequenceLength(static_cast<unsigned char>(kept[at]));
    ++count;
  }
  // A sequence cut off at the end of the text can carry `at` past the size; the name is then kept
  // whole.
  if (at < kept.size()) kept.resize(at);
  if (kept.empty()) return std::string(fallback);
  return kept;
}

std::string StripWeakEtag(std::string_view etag) {
  if (etag.starts_with("W/")) etag.remove_prefix(2);
  return std::string(etag);
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsAsciiBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string StripHexPrefix(std::string_view text) {
  // Blanks go first, or they would hide the prefix: " 0xAB" gives "AB".
  text = TrimBlanks(text);
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  return std::string(text);
}

std::string NormalizeRoot(std::string_view text) {
  std::string s = StripHexPrefix(text);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace zelk::desktop::downloads
