// Arbitrary-precision signed integers (amounts in wei and the like) and their text forms.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <concepts>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/bigint_fwd.h"

namespace zelk::core {

// Boost's cpp_int under a name of our own, so that headers can declare it (bigint_fwd.h)
// without pulling in Boost.Multiprecision. It behaves as cpp_int does. The operators below take
// BigInt, cpp_int, built-in integers and Boost's expression values exactly, so that Boost's own
// operator templates (which would take a BigInt as a built-in number) never win overload
// resolution; they give BigInt values rather than expression values.
class BigInt : public boost::multiprecision::cpp_int {
 public:
  using Base = boost::multiprecision::cpp_int;
  template <class Tag, class A1, class A2, class A3, class A4>
  using Expression = boost::multiprecision::detail::expression<Tag, A1, A2, A3, A4>;

  using Base::Base;
  using Base::operator=;
  BigInt() = default;
  BigInt(const Base& v) : Base(v) {}
  BigInt(Base&& v) noexcept : Base(std::move(v)) {}
  template <class Tag, class A1, class A2, class A3, class A4>
  BigInt(const Expression<Tag, A1, A2, A3, A4>& e) : Base(e) {}

  const Base& base() const { return *this; }
  Base& base() { return *this; }

#define ZELK_BIGINT_COMPOUND(op)             \
  BigInt& operator op(const BigInt & v) {    \
    base() op v.base();                      \
    return *this;                            \
  }                                          \
  BigInt& operator op(const Base & v) {      \
    base() op v;                             \
    return *this;                            \
  }                                          \
  template <std::integral T>                 \
  BigInt& operator op(T v) {                 \
    base() op v;                             \
    return *this;                            \
  }
  ZELK_BIGINT_COMPOUND(+=)
  ZELK_BIGINT_COMPOUND(-=)
  ZELK_BIGINT_COMPOUND(*=)
  ZELK_BIGINT_COMPOUND(/=)
  ZELK_BIGINT_COMPOUND(%=)
  ZELK_BIGINT_COMPOUND(&=)
  ZELK_BIGINT_COMPOUND(|=)
  ZELK_BIGINT_COMPOUND(^=)
#undef ZELK_BIGINT_COMPOUND
};

// One binary operator over every pairing of BigInt with BigInt, cpp_int, a built-in integer and
// an expression value; R is the result type.
#define ZELK_BIGINT_BINARY(R, op)                                                     \
  inline R operator op(const BigInt& a, const BigInt& b) { return R(a.base() op b.base()); } \
  inline R operator op(const BigInt& a, const BigInt::Base& b) { return R(a.base() op b); }  \
  inline R operator op(const BigInt::Base& a, const BigInt& b) { return R(a op b.base()); }  \
  template <std::integral T>                                                          \
  R operator op(const BigInt& a, T b) {                                               \
    return R(a.base() op b);                                                          \
  }                                                                                   \
  template <std::integral T>                                                          \
  R operator op(T a, const BigInt& b) {                                               \
    return R(a op b.base());                                                          \
  }                                                                                   \
  template <class Tag, class A1, class A2, class A3, class A4>                        \
  R operator op(const BigInt& a, const BigInt::Expression<Tag, A1, A2, A3, A4>& b) {  \
    return R(a.base() op BigInt(b).base());                                           \
  }                                                                                   \
  template <class Tag, class A1, class A2, class A3, class A4>                        \
  R operator op(const BigInt::Expression<Tag, A1, A2, A3, A4>& a, const BigInt& b) {  \
    return R(BigInt(a).base() op b.base());                                           \
  }
ZELK_BIGINT_BINARY(BigInt, +)
ZELK_BIGINT_BINARY(BigInt, -)
ZELK_BIGINT_BINARY(BigInt, *)
ZELK_BIGINT_BINARY(BigInt, /)
ZELK_BIGINT_BINARY(BigInt, %)
ZELK_BIGINT_BINARY(BigInt, &)
ZELK_BIGINT_BINARY(BigInt, |)
ZELK_BIGINT_BINARY(BigInt, ^)
ZELK_BIGINT_BINARY(bool, ==)
ZELK_BIGINT_BINARY(bool, !=)
ZELK_BIGINT_BINARY(bool, <)
ZELK_BIGINT_BINARY(bool, <=)
ZELK_BIGINT_BINARY(bool, >)
ZELK_BIGINT_BINARY(bool, >=)
#undef ZELK_BIGINT_BINARY

template <std::integral T>
BigInt operator<<(const BigInt& a, T bits) {
  return BigInt(a.base() << bits);
}
template <std::integral T>
BigInt operator>>(const BigInt& a, T bits) {
  return BigInt(a.base() >> bits);
}

inline BigInt operator-(const BigInt& a) {
  BigInt r(a);
  r.backend().negate();
  return r;
}
inline BigInt operator+(const BigInt& a) { return a; }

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
