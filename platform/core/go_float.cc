/*
 * Writes doubles as text in two steps: ShortestDigits splits the magnitude into digits and a
 * decimal exponent, then Plain or Exponent lays them out. The two public functions differ in where
 * they switch form and in how many exponent digits they ask for.
 */
#include "platform/core/go_float.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace zelk::core {
namespace {

// The shortest round-tripping digits of |v| (no leading or trailing zeros) and the decimal
// exponent of the first digit: v = 0.d1d2d3... x 10^(exp + 1).
struct Digits {
  std::string digits;
  int exp = 0;
};

Digits ShortestDigits(double v) {
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same double, which
  // fit easily in buf. 1536.5 comes out as 1.5365e+03, hence digits "15365" and exp 3.
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  const std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = text.find('e');
  Digits d;
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  d.exp = std::atoi(std::string(text.substr(e + 1)).c_str());
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

std::string Exponent(const Digits& d, bool neg, int min_exp_digits) {
  std::string out = neg ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) out += "." + d.digits.substr(1);
  out += d.exp < 0 ? "e-" : "e+";
  std::string e = std::to_string(std::abs(d.exp));
  while (static_cast<int>(e.size()) < min_exp_digits) e = "0" + e;
  return out + e;
}

// The point falls before, after or among the digits: "15" with exp -3 gives 0.0015, "12" with exp
// 3 gives 1200, "125" with exp 1 gives 12.5.
std::string Plain(const Digits& d, bool neg) {
  std::string out = neg ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.exp < 0) {
    out += "0." + std::string(static_cast<size_t>(-d.exp - 1), '0') + d.digits;
  } else if (d.exp + 1 >= n) {
    out += d.digits + std::string(static_cast<size_t>(d.exp + 1 - n), '0');
  } else {
    out += d.digits.substr(0, static_cast<size_t>(d.exp + 1)) + "." +
           d.digits.substr(static_cast<size_t>(d.exp + 1));
  }
  return out;
}

}  // namespace

std::string FormatFloatV(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Negative zero compares equal to 0, so only signbit can tell it apart.
  const bool neg = std::signbit(v);
  if (v == 0) return neg ? "-0" : "0";
  const Digits d = ShortestDigits(v);
  // 999999 has exponent 5 and stays plain; 1000000 has 6 and becomes 1e+06.
  if (d.exp < -4 || d.exp >= 6) return Exponent(d, neg, 2);
  return Plain(d, neg);
}

std::string FormatFloatJSON(double v) {
  const bool neg = std::signbit(v);
  if (v == 0) return neg ? "-0" : "0";
  const double abs = std::fabs(v);
  const Digits d = ShortestDigits(v);
  if (abs < 1e-6 || abs >= 1e21) return Exponent(d, neg, 1);
  return Plain(d, neg);
}

}  // namespace zelk::core
