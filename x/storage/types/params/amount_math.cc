/*
 * Forms the exact sum or product first and measures only the result, so one range check serves
 * both operations and the operands themselves are not checked.
 */
#include "x/storage/types/params/amount_math.h"

#include "platform/core/bigint.h"

#include <utility>

namespace zelk::storage {

core::Error AmountOverflowError() {
  return core::Error::OfKind(kAmountOverflow, "integer overflow");
}

core::Result<core::BigInt> CheckedAmount(core::BigInt v) {
  // The limit is inclusive: 2^256 - 1 needs 256 bits and passes, 2^256 needs 257 and fails.
  if (core::BitLen(v) > kMaxAmountBits) return std::unexpected(AmountOverflowError());
  return v;
}

core::Result<core::BigInt> CheckedAdd(const core::BigInt& a, const core::BigInt& b) {
  return CheckedAmount(a + b);
}

core::Result<core::BigInt> CheckedMul(const core::BigInt& a, const core::BigInt& b) {
  return CheckedAmount(a * b);
}

}  // namespace zelk::storage
