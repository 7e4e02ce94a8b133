// Texts of single characters inside error messages, the way Go's fmt writes a rune.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::encoding {

// Go's %q of the rune that starts at text[i]: the character in single quotes with Go escapes
// ('a', '\'', '\x01', '\u00e9' is printed as 'é'); bytes that are not valid UTF-8 read as
// U+FFFD, as Go's range over a string reads them. Precondition: i < text.size().
std::string GoQuoteRuneAt(std::string_view text, size_t i);

// The UTF-8 text of a code point below 0x110000 (Go's %c of a byte gives the code point of
// that byte's value).
std::string Utf8OfCodePoint(char32_t cp);

}  // namespace zelk::encoding
