// Arbitrary-precision signed integers (amounts in wei and the like) and their text forms.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/bigint_fwd.h"

namespace zelk::core {

// A signed integer of any size. It holds Boost's cpp_int in place, in storage of that type's
// size, so that this header (included by most of the code base) does not pull in
// Boost.Multiprecision; bigint_boost.h gives the Boost value to the few files that call Boost's
// own functions on it. Every operation computes what cpp_int computes, with its results, text
// forms and exceptions (a division by zero or a malformed text given to the constructor throws,
// as cpp_int does), out of line.
class BigInt {
 public:
  BigInt() noexcept;
  BigInt(const BigInt& v);
  BigInt(BigInt&& v) noexcept;
  BigInt& operator=(const BigInt& v);
  BigInt& operator=(BigInt&& v) noexcept;
  ~BigInt();

  template <std::integral T>
  BigInt(T v) : BigInt() {
    if constexpr (std::signed_integral<T>) {
      SetSigned(static_cast<long long>(v));
    } else {
      SetUnsigned(static_cast<unsigned long long>(v));
    }
  }
  // Decimal digits, or hexadecimal after "0x" or octal after "0", with an optional "-".
  explicit BigInt(const char* text);
  explicit BigInt(const std::string& text);

  // Decimal text, as ToDecimal gives it.
  std::string str() const;
  // -1, 0 or 1.
  int sign() const;
  bool is_zero() const;
  // Negative, zero or positive as *this is less than, equal to or greater than v.
  int compare(const BigInt& v) const;
  // The value as T, as cpp_int's convert_to<T> gives it (for a value out of T's range too);
  // defined for the standard integer and floating-point types.
  template <class T>
  T convert_to() const;
  template <std::integral T>
  explicit operator T() const {
    return convert_to<T>();
  }

  BigInt& operator+=(const BigInt& v);
  BigInt& operator-=(const BigInt& v);
  BigInt& operator*=(const BigInt& v);
  BigInt& operator/=(const BigInt& v);
  BigInt& operator%=(const BigInt& v);
  BigInt& operator&=(const BigInt& v);
  BigInt& operator|=(const BigInt& v);
  BigInt& operator^=(const BigInt& v);
  template <std::integral T>
  BigInt& operator<<=(T bits) {
    if constexpr (std::signed_integral<T>) {
      ShiftLeftSigned(static_cast<long long>(bits));
    } else {
      ShiftLeftUnsigned(static_cast<unsigned long long>(bits));
    }
    return *this;
  }
  template <std::integral T>
  BigInt& operator>>=(T bits) {
    if constexpr (std::signed_integral<T>) {
      ShiftRightSigned(static_cast<long long>(bits));
    } else {
      ShiftRightUnsigned(static_cast<unsigned long long>(bits));
    }
    return *this;
  }
  BigInt& operator++();
  BigInt& operator--();
  BigInt operator++(int);
  BigInt operator--(int);

  // Built-in integers on either side convert to BigInt.
  friend BigInt operator+(BigInt a, const BigInt& b) { return a += b; }
  friend BigInt operator-(BigInt a, const BigInt& b) { return a -= b; }
  friend BigInt operator*(BigInt a, const BigInt& b) { return a *= b; }
  friend BigInt operator/(BigInt a, const BigInt& b) { return a /= b; }
  friend BigInt operator%(BigInt a, const BigInt& b) { return a %= b; }
  friend BigInt operator&(BigInt a, const BigInt& b) { return a &= b; }
  friend BigInt operator|(BigInt a, const BigInt& b) { return a |= b; }
  friend BigInt operator^(BigInt a, const BigInt& b) { return a ^= b; }
  friend bool operator==(const BigInt& a, const BigInt& b) { return a.compare(b) == 0; }
  friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) {
    return a.compare(b) <=> 0;
  }
  template <std::integral T>
  friend BigInt operator<<(BigInt a, T bits) {
    return a <<= bits;
  }
  template <std::integral T>
  friend BigInt operator>>(BigInt a, T bits) {
    return a >>= bits;
  }
  friend BigInt operator+(const BigInt& a) { return a; }

  // The size and alignment of the value held (checked against Boost's type in bigint_boost.h).
  static constexpr size_t kStorageSize = 32;
  static constexpr size_t kStorageAlign = 16;

 private:
  friend struct BigIntRep;

  void SetSigned(long long v);
  void SetUnsigned(unsigned long long v);
  void ShiftLeftSigned(long long bits);
  void ShiftLeftUnsigned(unsigned long long bits);
  void ShiftRightSigned(long long bits);
  void ShiftRightUnsigned(unsigned long long bits);

  alignas(kStorageAlign) unsigned char storage_[kStorageSize];
};

BigInt operator-(const BigInt& a);
BigInt abs(const BigInt& a);
// Written as cpp_int writes itself, following the stream's flags (std::hex and the like).
std::ostream& operator<<(std::ostream& os, const BigInt& v);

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
