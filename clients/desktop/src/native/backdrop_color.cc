/*
 * Reads colour text by narrowing a view of it, checking the length that is left and then taking
 * two characters per channel. An unreadable pair zeroes its own channel and does not fail the
 * parse.
 */
#include "clients/desktop/src/native/backdrop_color.h"

namespace zelk::desktop {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint8_t Pair(std::string_view p) {
  // "+f" reads as 15, whereas "f+" fails the digit check further down and gives 0.
  if (p[0] == '+') {
    int d = HexDigit(p[1]);
    return d < 0 ? 0 : static_cast<uint8_t>(d);
  }
  int hi = HexDigit(p[0]), lo = HexDigit(p[1]);
  if (hi < 0 || lo < 0) return 0;
  return static_cast<uint8_t>(hi * 16 + lo);
}

}  // namespace

std::optional<Rgba> ParseBackdropColor(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // Also guarantees that each substr below has two characters, which Pair indexes without
  // checking.
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  Rgba c;
  c.r = Pair(text.substr(0, 2));
  c.g = Pair(text.substr(2, 2));
  c.b = Pair(text.substr(4, 2));
  // With six digits alpha keeps Rgba's default of 255.
  if (text.size() == 8) c.a = Pair(text.substr(6, 2));
  return c;
}

}  // namespace zelk::desktop
