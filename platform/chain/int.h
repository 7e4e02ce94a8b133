// The framework's integer: a signed integer whose magnitude needs at most 256 bits (amounts in
// wei, counts, limits). An arithmetic result outside that range is not wrapped or clamped: the
// operation fails with an "integer overflow" error value, so the operation that needed it
// (and with it its transaction) fails while the process goes on.
//
// Text form: decimal digits without leading zeros, "-" in front of a negative value, "0" for
// zero; the same text is read back by FromString.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/bigint.h"
#include "platform/core/error.h"

namespace zelk::chain {

inline constexpr size_t kIntMaxBits = 256;

// Identities of the integer's failures.
inline constexpr std::string_view kIntCodespace = "chain/int";
inline constexpr core::ErrorKind kErrIntOverflow{kIntCodespace, 1};   // "integer overflow"
inline constexpr core::ErrorKind kErrDivisionByZero{kIntCodespace, 2};  // "division by zero"
inline constexpr core::ErrorKind kErrIntSyntax{kIntCodespace, 3};     // "invalid integer %q"

class Int {
 public:
  // Zero.
  Int() = default;
  Int(int64_t v) : v_(v) {}  // NOLINT: every int64 is in range

  // A value in range, or "integer overflow".
  static core::Result<Int> FromBigInt(core::BigInt v);
  // Decimal text: an optional "-" or "+", then one or more digits 0-9 (leading zeros allowed);
  // nothing before or after. Errors: "invalid integer %q" (the text, quoted Go-style), and
  // "integer overflow" for a value beyond 256 bits (refused from its digit count before the
  // value is built, so a long text costs linear time).
  static core::Result<Int> FromString(std::string_view text);

  const core::BigInt& Big() const { return v_; }
  std::string String() const;

  bool IsZero() const { return v_.is_zero(); }
  bool IsNegative() const { return v_.sign() < 0; }
  bool IsPositive() const { return v_.sign() > 0; }
  int Sign() const { return v_.sign(); }

  // Each gives the exact result, or "integer overflow" when it leaves the range.
  [[nodiscard]] core::Result<Int> Add(const Int& other) const;
  [[nodiscard]] core::Result<Int> Sub(const Int& other) const;
  [[nodiscard]] core::Result<Int> Mul(const Int& other) const;
  // Quotient rounded towards zero, and the remainder with the sign of the dividend (as Go's
  // big.Int Quo and Rem). "division by zero" for a zero divisor.
  [[nodiscard]] core::Result<Int> Quo(const Int& other) const;
  [[nodiscard]] core::Result<Int> Rem(const Int& other) const;
  // The range is symmetric, so negation and the absolute value never leave it.
  Int Neg() const;
  Int Abs() const;

  friend bool operator==(const Int& a, const Int& b) { return a.v_ == b.v_; }
  friend std::strong_ordering operator<=>(const Int& a, const Int& b);

 private:
  explicit Int(core::BigInt v, int) : v_(std::move(v)) {}
  core::BigInt v_;
};

// "integer overflow", the error of every result beyond 256 bits.
core::Error IntOverflowError();

}  // namespace zelk::chain
