/*
 * Parses a Range header in two steps over views of the caller's text. The loop checks each list
 * element and remembers the first one; the code after it resolves that element against the file
 * size. The later dereferences of Digits rely on the loop having refused any element whose numbers
 * do not parse.
 */
#include "testing/fakenet/node/byte_range.h"

#include <limits>
#include <optional>

#include "platform/core/strconv.h"

namespace zelk::fakenet {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

bool Ows(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && Ows(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal digits, at least one; a value past 64 bits saturates.
std::optional<uint64_t> Digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps: after 1844674407370955161 a digit 5 gives
    // exactly kMax, while a 6 saturates. Once at kMax, v stays there, yet later characters are
    // still checked.
    v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
  }
  return v;
}

}  // namespace

ByteRange ParseRangeHeader(std::string_view value, uint64_t size) {
  const ByteRange whole{ByteRange::kWhole, 0, 0};
  const ByteRange refused{ByteRange::kUnsatisfiable, 0, 0};
  value = Trim(value);
  if (value.empty()) return whole;
  const size_t eq = value.find('=');
  if (eq == std::string_view::npos) return refused;
  if (!core::EqualFoldASCII(value.substr(0, eq), "bytes")) return whole;
  std::string_view rest = value.substr(eq + 1);

  std::string_view spec;
  size_t specs = 0;
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view element = Trim(rest.substr(0, comma));
    if (!element.empty()) {
      // A second range is served as the whole file, but the set must still parse.
      if (++specs == 1) spec = element;
      const size_t dash = element.find('-');
      if (dash == std::string_view::npos) return refused;
      const std::string_view a = element.substr(0, dash), b = element.substr(dash + 1);
      if ((!a.empty() && !Digits(a)) || (!b.empty() && !Digits(b)) || (a.empty() && b.empty())) {
        return refused;
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Reached by a list of nothing but commas and blanks, such as "bytes=, ,".
  if (specs == 0) return refused;
  if (specs > 1) return whole;

  const size_t dash = spec.find('-');
  const std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  // Must come before the size - 1 below, which would wrap for an empty file.
  if (size == 0) return refused;
  if (a.empty()) {
    const uint64_t suffix = *Digits(b);
    if (suffix == 0) return refused;
    // Of 1000 bytes, "-200" gives 800 to 999 and "-2000" gives 0 to 999.
    return {ByteRange::kPart, suffix >= size ? 0 : size - suffix, size - 1};
  }
  const uint64_t first = *Digits(a);
  // An open end becomes kMax and is cut below: "500-" of 1000 bytes gives 500 to 999.
  const uint64_t last = b.empty() ? kMax : *Digits(b);
  if (first > last || first >= size) return refused;
  return {ByteRange::kPart, first, last >= size ? size - 1 : last};
}

}  // namespace zelk::fakenet
