/*
 * Takes the shortest round-trip digits from std::to_chars and lays them out by JavaScript's rules,
 * choosing plain or exponent form from the digit count k and the decimal point's position n.
 */
#include "clients/desktop/src/update/js_number.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace zelk::desktop::update {

std::string JsNumberText(double value) {
  if (value == 0) return "0";
  if (value < 0) return "-" + JsNumberText(-value);
  // The shortest round-trip digits, as "d[.ddd]e<sign><exp>".
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "0";
  const std::string_view sci(buf, static_cast<size_t>(end - buf));
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  const int k = static_cast<int>(digits.size());
  const int n = std::atoi(std::string(sci.substr(e + 1)).c_str()) + 1;  // value = 0.digits * 10^n
  // 100 has the digits "1" with k = 1 and n = 3, so two zeros follow. 1.5e-7 has "15" with n = -6,
  // which fails all three plain forms and ends as "1.5e-7".
  if (k <= n && n <= 21) return digits + std::string(static_cast<size_t>(n - k), '0');
  if (0 < n && n <= 21) {
    return digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
  }
  if (-6 < n && n <= 0) return "0." + std::string(static_cast<size_t>(-n), '0') + digits;
  std::string out = digits.substr(0, 1);
  if (k > 1) out += "." + digits.substr(1);
  out += n - 1 >= 0 ? "e+" : "e-";
  out += std::to_string(std::abs(n - 1));
  return out;
}

}  // namespace zelk::desktop::update
