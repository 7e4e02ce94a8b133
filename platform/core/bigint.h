// Arbitrary-precision signed integers (amounts in wei and the like) and their text forms.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstddef>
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
std::optional<BigInt> ParseIntegerLiteral(std::string_view text);

}  // namespace zelk::core
