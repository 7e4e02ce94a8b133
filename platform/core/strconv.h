// Go-compatible text conversions.
#pragma once

#include <string>
#include <string_view>

namespace zelk::core {

// Go's strconv.Quote: a double-quoted text with Go escapes; invalid UTF-8 bytes as \x.. and
// non-printable runes as \a \b \f \n \r \t \v, \x.., \u.... or \U........
std::string Quote(std::string_view s);

// The text without leading and trailing Unicode white space (Go's strings.TrimSpace).
std::string_view TrimSpace(std::string_view text);

// Decodes one UTF-8 rune at s[i]; gives the rune and its length, or (0xFFFD, 1) when the
// bytes there are not valid UTF-8 (overlong forms and surrogates included).
struct Rune {
  char32_t value;
  size_t size;
  bool valid;
};
Rune DecodeRune(std::string_view s, size_t i);

}  // namespace zelk::core
