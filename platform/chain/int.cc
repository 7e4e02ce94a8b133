/*
 * Implements the bounded integer over BigInt. Arithmetic computes the exact result in BigInt first
 * and then passes it through FromBigInt, which holds the range check. Parsing applies the same
 * limit while reading the digits, and sign changes need no check.
 */
#include "platform/chain/int.h"

#include "platform/core/strconv.h"

namespace zelk::chain {
namespace {

core::Result<Int> Checked(core::BigInt v) { return Int::FromBigInt(std::move(v)); }

}  // namespace

core::Error IntOverflowError() { return core::Error::OfKind(kErrIntOverflow, "integer overflow"); }

core::Result<Int> Int::FromBigInt(core::BigInt v) {
  // The limit is on bits, not on a decimal bound: 2^256 - 1 has 256 bits and passes, 2^256 has 257
  // and fails.
  if (core::BitLen(v) > kIntMaxBits) return core::Fail(IntOverflowError());
  return Int(std::move(v), 0);
}

core::Result<Int> Int::FromString(std::string_view text) {
  const auto syntax = [&] {
    return core::Fail(core::Error::OfKind(kErrIntSyntax, "invalid integer " + core::Quote(text)));
  };
  std::string_view digits = text;
  bool negative = false;
  // The sign is taken off by hand so that only digits remain: "-007" becomes negative plus "007",
  // then "7", and ends as -7. A lone "-" leaves nothing and is a syntax error.
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return syntax();
  // Refuses forms such as "0x10" before the literal reader sees them.
  for (char c : digits) {
    if (c < '0' || c > '9') return syntax();
  }
  // Leading zeros would make the literal reader see an octal number.
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  auto parsed = core::ParseIntegerLiteral(digits, kIntMaxBits);
  if (!parsed) {
    if (parsed.error().too_wide) return core::Fail(IntOverflowError());
    return syntax();
  }
  core::BigInt v = std::move(*parsed);
  if (negative) v = -v;
  return Int(std::move(v), 0);
}

std::string Int::String() const { return core::ToDecimal(v_); }

core::Result<Int> Int::Add(const Int& other) const { return Checked(v_ + other.v_); }
core::Result<Int> Int::Sub(const Int& other) const { return Checked(v_ - other.v_); }

core::Result<Int> Int::Mul(const Int& other) const {
  // Both factors have at most 256 bits, so the product has at most 512: it is built, then
  // checked.
  return Checked(v_ * other.v_);
}

// Zero is tested before dividing, so it comes back as an error value. For -7 and 2 the quotient is
// -3 and Rem gives -1.
core::Result<Int> Int::Quo(const Int& other) const {
  if (other.IsZero()) return core::Fail(core::Error::OfKind(kErrDivisionByZero, "division by zero"));
  return Checked(v_ / other.v_);
}

core::Result<Int> Int::Rem(const Int& other) const {
  if (other.IsZero()) return core::Fail(core::Error::OfKind(kErrDivisionByZero, "division by zero"));
  return Checked(v_ % other.v_);
}

Int Int::Neg() const { return Int(-v_, 0); }
Int Int::Abs() const { return Int(v_.sign() < 0 ? core::BigInt(-v_) : v_, 0); }

// Serves <, <=, > and >=; equality has its own operator in the class.
std::strong_ordering operator<=>(const Int& a, const Int& b) {
  const int c = a.v_.compare(b.v_);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

}  // namespace zelk::chain
