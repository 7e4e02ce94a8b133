/*
 * Both public functions run the same byte-by-byte loop and differ only in the mode they pass,
 * which decides the few characters that the two rules treat differently. Escaping cannot refuse an
 * input, and an empty one gives an empty text.
 */
#include "platform/encoding/url_escape.h"

namespace zelk::encoding {
namespace {

enum class EscapeMode { kPathSegment, kQueryComponent };

bool Unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_' || c == '.' || c == '~';
}

bool ShouldEscape(char c, EscapeMode mode) {
  if (Unreserved(c)) return false;
  switch (c) {
    case '$': case '&': case '+': case ':': case '=': case '@':
      return mode == EscapeMode::kQueryComponent;
    default:
      return true;  // "/;,?" in both modes, and everything else
  }
}

std::string Escape(std::string_view s, EscapeMode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // The blank is handled before ShouldEscape, which would make it "%20". A real "+" becomes
    // "%2B" in this mode, so the two stay distinct.
    if (c == ' ' && mode == EscapeMode::kQueryComponent) {
      out.push_back('+');
    } else if (ShouldEscape(c, mode)) {
      // char may be signed; without the cast, a byte such as 0xc3 could give a negative index into
      // kHex.
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string PathEscape(std::string_view segment) {
  return Escape(segment, EscapeMode::kPathSegment);
}
std::string QueryEscape(std::string_view component) {
  return Escape(component, EscapeMode::kQueryComponent);
}

}  // namespace zelk::encoding
