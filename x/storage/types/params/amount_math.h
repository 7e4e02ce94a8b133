// Checked arithmetic on amounts. An amount is a signed integer whose magnitude needs at most
// 256 bits; a sum or product outside that range is an overflow, reported as an error of kind
// kAmountOverflow, and no partial value is given.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/bigint.h"
#include "platform/core/error.h"

namespace zelk::storage {

inline constexpr size_t kMaxAmountBits = 256;
inline constexpr core::ErrorKind kAmountOverflow{"storage/amount", 1};

// The error of an amount that left its range: "integer overflow".
core::Error AmountOverflowError();

// `v` itself when its magnitude fits kMaxAmountBits, else the overflow error.
core::Result<core::BigInt> CheckedAmount(core::BigInt v);
core::Result<core::BigInt> CheckedAdd(const core::BigInt& a, const core::BigInt& b);
core::Result<core::BigInt> CheckedMul(const core::BigInt& a, const core::BigInt& b);

}  // namespace zelk::storage
