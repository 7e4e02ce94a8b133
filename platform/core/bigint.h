// Arbitrary-precision signed integers (amounts in wei and the like) and their text forms.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::core {

using BigInt = boost::multiprecision::cpp_int;

// Bit length of the magnitude; 0 for zero.
size_t BitLen(const BigInt& v);

// Decimal text: digits without leading zeros, "-" in front of a negative value, "0" for zero.
std::string ToDecimal(const BigInt& v);
// Length of ToDecimal(v), computed without building the text when the value fits 64 bits.
size_t DecimalLen(const BigInt& v);
// Writes ToDecimal(v) so that it ends at `end`; gives the first byte written.
// The caller provides DecimalLen(v) bytes in front of `end`.
char* WriteDecimalBackward(const BigInt& v, char* end);

// Reads an integer literal as Go's big.Int.SetString with base 0 does: an optional sign,
// then decimal digits, or "0b"/"0B", "0o"/"0O", "0x"/"0X" and digits of that base, or "0"
// followed by octal digits; single underscores between digits and after a base prefix.
// Nothing else may precede or follow. Gives nothing when the text is not such a literal.
// Its cost grows with the square of the text's length: use the bounded form for outside text.
std::optional<BigInt> ParseIntegerLiteral(std::string_view text);

// Decimal literals of up to this many significant digits have their bit length computed
// exactly when refused as too wide.
inline constexpr size_t kExactBitLenDigits = 1000;

// Why ParseIntegerLiteral(text, max_bits) refused a text.
struct LiteralRefusal {
  // False: the text is no integer literal. True: its magnitude needs more than max_bits bits.
  bool too_wide = false;
  // When too wide, the magnitude's bit length: exact for binary, octal and hexadecimal
  // literals and for decimal ones of up to kExactBitLenDigits significant digits; for longer
  // decimal ones computed from the digit count and the leading digits, exact unless the value
  // lies within about one part in 10^10 of a power of two.
  size_t bits = 0;
};

// The same literal under a limit on the magnitude's bit length, in time linear in the text's
// length (plus building a value of at most max_bits bits): a text whose significant digits
// (leading zeros do not count) cannot fit is refused before its value is built. A text that is
// no literal is refused as such, however long.
std::expected<BigInt, LiteralRefusal> ParseIntegerLiteral(std::string_view text, size_t max_bits);

}  // namespace zelk::core
