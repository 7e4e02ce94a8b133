/*
 * Quotes, trims, compares and decodes text that may hold malformed UTF-8. Quote and TrimSpace both
 * walk their input through DecodeRune, which reports a length of at least 1 even for a bad byte,
 * so the walks always advance. Quote asks IsPrint whether a rune may stand as it is, and keeps its
 * output within kOutsideReasonBytes by remembering the last place where it can still be cut.
 */
#include "platform/core/strconv.h"

#include <algorithm>

#include "platform/core/outside_text.h"
#include "platform/core/print_rune.h"

namespace zelk::core {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// What ends a quoted text that was cut: its closing quote, then an ellipsis (U+2026).
constexpr std::string_view kQuoteTail = "\"\xe2\x80\xa6";

// Writes exactly `digits` nibbles, highest first, with leading zeros: 0x7 with 2 digits gives 07.
void AppendHex(std::string& out, char32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xf];
}

// Go's unicode.IsSpace.
bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Appends the escape of the rune at s[i] as Go's strconv.Quote writes it; the bytes it took.
size_t AppendQuotedRune(std::string& out, std::string_view s, size_t i) {
  const Rune r = DecodeRune(s, i);
  if (!r.valid) {
    out += "\\x";
    // Only the one bad byte is escaped, so decoding resumes at the byte after it.
    AppendHex(out, static_cast<unsigned char>(s[i]), 2);
    return 1;
  }
  const char32_t c = r.value;
  // Tested before IsPrint, which accepts both characters and would let them through without a
  // backslash.
  if (c == '"' || c == '\\') {
    out += '\\';
    out += static_cast<char>(c);
  } else if (IsPrint(c)) {
    out.append(s.substr(i, r.size));
  } else {
    switch (c) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < ' ' || c == 0x7f) {
          out += "\\x";
          AppendHex(out, c, 2);
        } else if (c < 0x10000) {
          out += "\\u";
          AppendHex(out, c, 4);
        } else {
          out += "\\U";
          AppendHex(out, c, 8);
        }
    }
  }
  return r.size;
}

}  // namespace

// Works by exclusion: a rune outside the listed ranges counts as printable.
bool IsPrint(char32_t r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r < 0x7f) return true;
  if (r >= 0x80 && r <= 0xa0) return false;
  if (r == 0xad) return false;
  if (r >= 0x2000 && r <= 0x200f) return false;
  if (r >= 0x2028 && r <= 0x202f) return false;
  if (r >= 0x205f && r <= 0x206f) return false;
  if (r == 0x3000 || r == 0xfeff) return false;
  if (r >= 0xfff9 && r <= 0xfffb) return false;
  // Matches the last two code points of each plane, such as U+FFFE and U+1FFFF.
  if ((r & 0xfffe) == 0xfffe) return false;
  if (r >= 0xe000 && r <= 0xf8ff) return false;
  if (r >= 0xf0000) return false;
  return true;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  // The sizes are compared first, so std::equal cannot read past the end of b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

// One forward pass: "  a b " gives begin 2 and end 5, so "a b". An invalid byte is not white space
// and is kept.
std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  size_t end = 0;  // the end of the last rune that is not white space
  bool seen = false;
  for (size_t i = 0; i < text.size();) {
    Rune r = DecodeRune(text, i);
    bool space = r.valid && IsSpace(r.value);
    if (!space) {
      if (!seen) begin = i;
      seen = true;
      end = i + r.size;
    }
    i += r.size;
  }
  if (!seen) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

// i must be less than s.size(). The bytes E2 80 A6 build 0x2, 0x80, then 0x2026.
Rune DecodeRune(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  size_t need;
  char32_t r;
  char32_t min;
  if ((b0 & 0xe0) == 0xc0) {
    need = 2, r = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    need = 3, r = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    need = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return {0xfffd, 1, false};
  }
  if (i + need > s.size()) return {0xfffd, 1, false};
  for (size_t k = 1; k < need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return {0xfffd, 1, false};
    r = r << 6 | (b & 0x3f);
  }
  // `min` refuses overlong forms: C0 80 decodes to 0, below 0x80.
  if (r < min || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return {0xfffd, 1, false};
  return {r, need, true};
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(std::min(s.size(), kOutsideReasonBytes) + 2);
  out += '"';
  // The end of the last rune's escape after which the closing quote and the ellipsis still fit.
  size_t cut = out.size();
  for (size_t i = 0; i < s.size();) {
    if (out.size() + kQuoteTail.size() <= kOutsideReasonBytes) cut = out.size();
    i += AppendQuotedRune(out, s, i);
    // The 1 is the closing quote, so a text whose quoted form is exactly at the limit stays whole.
    // Whether a cut is needed shows only here, after `cut` has stopped moving.
    if (out.size() + 1 > kOutsideReasonBytes) {
      out.resize(cut);
      out += kQuoteTail;
      return out;
    }
  }
  out += '"';
  return out;
}

}  // namespace zelk::core
