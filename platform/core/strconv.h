// Go-compatible text conversions.
#pragma once

#include <string>
#include <string_view>

namespace zelk::core {

// Go's strconv.Quote: a double-quoted text with Go escapes; invalid UTF-8 bytes as \x.. and
// non-printable runes as \a \b \f \n \r \t \v, \x.., \u.... or \U........ Bounded, as what
// is quoted is mostly an outside value in an error or a log line: a quoted form longer than
// kOutsideReasonBytes (outside_text.h) is cut after a whole rune's escape and ends with the
// closing quote and "…", within those bytes.
std::string Quote(std::string_view s);

// True when a and b are equal once ASCII letters are folded to lower case (other bytes must
// match exactly): header names, JSON keys matched as Go's decoders match them.
bool EqualFoldASCII(std::string_view a, std::string_view b);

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
