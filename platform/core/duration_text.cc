#include "platform/core/duration_text.h"

#include <cstdint>

namespace zelk::core {
namespace {

// Writes the fraction v / 10^prec (".12" style, trailing zeros and a bare point omitted) in
// front of `w`; gives the new front and v / 10^prec.
char* FracBackward(char* w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) *--w = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--w = '.';
  return w;
}

char* IntBackward(char* w, uint64_t v) {
  if (v == 0) {
    *--w = '0';
    return w;
  }
  while (v > 0) {
    *--w = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  char buf[40];
  char* const end = buf + sizeof buf;
  char* w = end;
  const int64_t n = d.count();
  const bool neg = n < 0;
  // Unsigned negation, so that the most negative value keeps its magnitude.
  uint64_t u = neg ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  constexpr uint64_t kMicro = 1000, kMilli = 1000 * 1000, kSecond = 1000 * 1000 * 1000;
  if (u < kSecond) {
    *--w = 's';
    int prec = 0;
    if (u == 0) {
      *--w = '0';
      return std::string(w, end);
    } else if (u < kMicro) {
      *--w = 'n';
    } else if (u < kMilli) {
      prec = 3;
      *--w = '\xB5';  // U+00B5 MICRO SIGN in UTF-8
      *--w = '\xC2';
    } else {
      prec = 6;
      *--w = 'm';
    }
    w = FracBackward(w, u, prec);
    w = IntBackward(w, u);
  } else {
    *--w = 's';
    w = FracBackward(w, u, 9);
    w = IntBackward(w, u % 60);
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      w = IntBackward(w, u % 60);
      u /= 60;
      if (u > 0) {
        *--w = 'h';
        w = IntBackward(w, u);
      }
    }
  }
  if (neg) *--w = '-';
  return std::string(w, end);
}

}  // namespace zelk::core
