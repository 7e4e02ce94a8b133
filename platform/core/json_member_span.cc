#include "platform/core/json_member_span.h"

#include <cstring>

#include "platform/core/strconv.h"

namespace zelk::core {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The index of the quote that closes a string whose first character is at `at`, or npos;
// `escaped` tells whether a backslash occurred in it.
size_t StringEnd(std::string_view doc, size_t at, bool& escaped) {
  escaped = false;
  while (at < doc.size()) {
    const void* hit = std::memchr(doc.data() + at, '"', doc.size() - at);
    const size_t quote = hit == nullptr
                             ? doc.size()
                             : static_cast<size_t>(static_cast<const char*>(hit) - doc.data());
    const void* slash = std::memchr(doc.data() + at, '\\', quote - at);
    if (slash == nullptr) return quote < doc.size() ? quote : std::string_view::npos;
    // An escape before the quote: step over it and look again.
    escaped = true;
    at = static_cast<size_t>(static_cast<const char*>(slash) - doc.data()) + 2;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<JsonTextSpan> FindSoleTextMember(std::string_view doc, std::string_view key) {
  size_t i = 0;
  while (i < doc.size() && IsBlank(doc[i])) ++i;
  if (i == doc.size() || doc[i] != '{') return std::nullopt;
  ++i;
  // Nesting below the top-level object; at 0 the scan sees the object's own keys and values.
  size_t depth = 0;
  bool want_key = true;      // the next string at depth 0 is a key
  bool matched_key = false;  // the last key read matches
  bool want_value = false;   // the matching key's colon was read: its value comes next
  std::optional<JsonTextSpan> found;
  int matches = 0;
  while (i < doc.size()) {
    const char c = doc[i];
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    if (want_value && c != '"') return std::nullopt;  // a matching key holds no string
    switch (c) {
      case '"': {
        bool escaped = false;
        const size_t end = StringEnd(doc, i + 1, escaped);
        if (end == std::string_view::npos) return std::nullopt;
        if (depth == 0 && want_key) {
          if (escaped) return std::nullopt;
          matched_key = EqualFoldASCII(doc.substr(i + 1, end - i - 1), key);
          if (matched_key && ++matches > 1) return std::nullopt;
          want_key = false;
        } else if (want_value) {
          if (escaped) return std::nullopt;
          found = JsonTextSpan{i + 1, end};
          want_value = false;
        }
        i = end + 1;
        continue;
      }
      case ':':
        if (depth == 0 && matched_key) want_value = true;
        matched_key = false;
        break;
      case ',':
        if (depth == 0) want_key = true;
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (depth == 0) return found;  // the end of the top-level object
        --depth;
        break;
      default:
        break;
    }
    ++i;
  }
  return std::nullopt;  // the object never closes
}

}  // namespace zelk::core
