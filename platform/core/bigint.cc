#include "platform/core/bigint.h"

#include <cstdint>

namespace zelk::core {
namespace {

static_assert(sizeof(boost::multiprecision::limb_type) == 8, "BitLen reads 64-bit limbs");

size_t DigitCount(uint64_t v) {
  size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

char* WriteU64Backward(uint64_t v, char* end) {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return end;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Fits the magnitude in 64 bits; gives false for larger values.
bool SmallMagnitude(const BigInt& v, uint64_t& out) {
  if (BitLen(v) > 64) return false;
  out = v.is_zero() ? 0 : static_cast<uint64_t>(v.backend().limbs()[0]);
  return true;
}

}  // namespace

size_t BitLen(const BigInt& v) {
  if (v.is_zero()) return 0;
  // cpp_int keeps sign and magnitude apart: the magnitude's top limb gives the length.
  const auto& backend = v.backend();
  const size_t limbs = backend.size();
  const auto top = static_cast<uint64_t>(backend.limbs()[limbs - 1]);
  return (limbs - 1) * 64 + (64 - static_cast<size_t>(__builtin_clzll(top)));
}

std::string ToDecimal(const BigInt& v) {
  std::string out(DecimalLen(v), '\0');
  WriteDecimalBackward(v, out.data() + out.size());
  return out;
}

size_t DecimalLen(const BigInt& v) {
  uint64_t m;
  if (SmallMagnitude(v, m)) return DigitCount(m) + (v.sign() < 0 ? 1 : 0);
  return v.str().size();
}

char* WriteDecimalBackward(const BigInt& v, char* end) {
  uint64_t m;
  if (SmallMagnitude(v, m)) {
    char* p = WriteU64Backward(m, end);
    if (v.sign() < 0) *--p = '-';
    return p;
  }
  const std::string s = v.str();
  char* p = end - s.size();
  s.copy(p, s.size());
  return p;
}

std::optional<BigInt> ParseIntegerLiteral(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  size_t digits = 0;
  // prev: 's' at the start, 'p' after a base prefix, 'd' after a digit, '_' after an
  // underscore. An underscore may follow a prefix or a digit.
  char prev = 's';
  if (i + 1 < text.size() && text[i] == '0') {
    switch (text[i + 1]) {
      case 'b': case 'B': base = 2; i += 2; break;
      case 'o': case 'O': base = 8; i += 2; break;
      case 'x': case 'X': base = 16; i += 2; break;
      default:
        // A leading 0 followed by more makes the text octal; the 0 is a digit.
        base = 8;
        i += 1;
        digits = 1;
        break;
    }
    prev = 'p';
  }
  BigInt value = 0;
  uint64_t small = 0;
  int small_digits = 0;
  auto flush = [&] {
    if (small_digits == 0) return;
    BigInt scale = 1;
    for (int k = 0; k < small_digits; ++k) scale *= base;
    value = value * scale + small;
    small = 0;
    small_digits = 0;
  };
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      if (prev != 'd' && prev != 'p') return std::nullopt;
      prev = '_';
      continue;
    }
    const int d = DigitValue(c);
    if (d >= base) return std::nullopt;
    small = small * base + d;
    if (++small_digits == 15) flush();
    ++digits;
    prev = 'd';
  }
  flush();
  if (digits == 0 || prev != 'd') return std::nullopt;
  if (negative) value = -value;
  return value;
}

}  // namespace zelk::core
