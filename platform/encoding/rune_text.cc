/*
 * Encodes a code point as UTF-8 and writes one character of a text in Go's single-quoted form,
 * borrowing the escapes of core::Quote.
 */
#include "platform/encoding/rune_text.h"

#include "platform/core/strconv.h"

namespace zelk::encoding {

std::string Utf8OfCodePoint(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    // Each continuation byte carries six bits: U+00E9 becomes c3 a9.
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
  return out;
}

std::string GoQuoteRuneAt(std::string_view text, size_t i) {
  const core::Rune r = core::DecodeRune(text, i);
  const char32_t cp = r.valid ? r.value : U'\uFFFD';
  // The two quote marks are handled first because core::Quote escapes for double quotes: it would
  // leave ' bare and put a backslash before ".
  if (cp == '\'') return "'\\''";
  if (cp == '"') return "'\"'";
  // strconv.Quote escapes a rune the same way QuoteRune does, apart from the quote marks.
  const std::string quoted = core::Quote(Utf8OfCodePoint(cp));
  // Swaps the surrounding double quotes for single ones.
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

}  // namespace zelk::encoding
