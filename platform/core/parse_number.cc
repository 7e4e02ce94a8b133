/*
 * Parses integers and booleans with the results and error texts of Go's strconv. ParseUint and
 * ParseInt share ParseUnsigned, which finds the base, accumulates digits and checks the range;
 * ParseInt strips the sign first and then applies the narrower signed limits. The public
 * function's name and the full text travel along, so an error quotes what the caller passed, sign
 * included.
 */
#include "platform/core/parse_number.h"

#include <string>

#include "platform/core/check.h"
#include "platform/core/strconv.h"

namespace zelk::core {
namespace {

Error NumError(std::string_view func, std::string_view text, ErrorKind kind) {
  const std::string_view reason = kind == kNumRange ? "value out of range" : "invalid syntax";
  return Error::OfKind(kind, "strconv." + std::string(func) + ": parsing " + Quote(text) + ": " +
                                 std::string(reason));
}

// Sets the bit 0x20. Other characters may change too, but only letters land between 'a' and 'z',
// so comparing the result with letters is exact.
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Go's underscoreOK: underscores only between digits or after a base prefix.
bool UnderscoreOk(std::string_view s) {
  // The class of the last character: '^' start, '0' a digit or a prefix, '_', '!' anything else.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, which lets "0x_1" pass.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// ParseUint's work; `func` and `whole` name the call and the text in an error.
Result<uint64_t> ParseUnsigned(std::string_view s, int base, int bit_size, std::string_view func,
                               std::string_view whole) {
  ZELK_CHECK(base == 0 || (base >= 2 && base <= 36));
  ZELK_CHECK(bit_size >= 1 && bit_size <= 64);
  if (s.empty()) return Fail(NumError(func, whole, kNumSyntax));
  const bool base0 = base == 0;
  const std::string_view s0 = s;
  if (base0) {
    base = 10;
    if (s[0] == '0') {
      // A prefix needs at least one character after it. A bare "0x" falls to the octal branch,
      // where x is no digit and gives a syntax error; a lone "0" leaves nothing to scan there and
      // yields 0.
      if (s.size() >= 3 && Lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  }
  const uint64_t b = static_cast<uint64_t>(base);
  // The smallest n for which n * base overflows 64 bits.
  const uint64_t cutoff = UINT64_MAX / b + 1;
  // Shifting a 64-bit value by 64 is undefined, so the full width is handled apart. For 8 bits
  // this gives 255.
  const uint64_t max_val = bit_size == 64 ? UINT64_MAX : (uint64_t{1} << bit_size) - 1;
  bool underscores = false;
  uint64_t n = 0;
  for (const char c : s) {
    uint64_t d;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<uint64_t>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<uint64_t>(Lower(c) - 'a' + 10);
    } else {
      return Fail(NumError(func, whole, kNumSyntax));
    }
    if (d >= b) return Fail(NumError(func, whole, kNumSyntax));
    // Tested before multiplying, since a wrapped product could look valid. In base 10 the cutoff
    // is 1844674407370955162, and ten times that no longer fits. The scan ends at the first fault,
    // so "300x" for 8 bits is a range error, not a syntax error.
    if (n >= cutoff) return Fail(NumError(func, whole, kNumRange));
    n *= b;
    const uint64_t n1 = n + d;
    // The first test catches a sum that wraps, as the last digit of 18446744073709551616 does; the
    // second enforces bit_size.
    if (n1 < n || n1 > max_val) return Fail(NumError(func, whole, kNumRange));
    n = n1;
  }
  // Underscore placement is judged on s0, which still has the base prefix that the scan removed.
  if (underscores && !UnderscoreOk(s0)) return Fail(NumError(func, whole, kNumSyntax));
  return n;
}

}  // namespace

Result<uint64_t> ParseUint(std::string_view text, int base, int bit_size) {
  return ParseUnsigned(text, base, bit_size, "ParseUint", text);
}

Result<int64_t> ParseInt(std::string_view text, int base, int bit_size) {
  if (text.empty()) return Fail(NumError("ParseInt", text, kNumSyntax));
  std::string_view s = text;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  auto un = ParseUnsigned(s, base, bit_size, "ParseInt", text);
  // This error already names ParseInt and the whole text, so it is passed on unchanged.
  if (!un && un.error().Is(kNumSyntax)) return Fail(un.error());
  // A magnitude beyond 64 bits is out of range for every size.
  if (!un) return Fail(NumError("ParseInt", text, kNumRange));
  // The negative side reaches one further than the positive: for 8 bits the cutoff is 128, so
  // "-128" is accepted and "128" is out of range.
  const uint64_t cutoff = uint64_t{1} << (bit_size - 1);
  if (!neg && *un >= cutoff) return Fail(NumError("ParseInt", text, kNumRange));
  if (neg && *un > cutoff) return Fail(NumError("ParseInt", text, kNumRange));
  // Unsigned negation, so that the most negative value keeps its magnitude.
  return neg ? static_cast<int64_t>(uint64_t{0} - *un) : static_cast<int64_t>(*un);
}

Result<bool> ParseBool(std::string_view text) {
  // Only these exact spellings count; "tRUE" or a text with blanks around it is a syntax error.
  for (const std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (const std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return Fail(NumError("ParseBool", text, kNumSyntax));
}

}  // namespace zelk::core
