// Big-integer fields: an arbitrary-precision integer carried as a string field of decimal text.
// Written always: zero and absent as "0". Read as an integer literal (see
// core::ParseIntegerLiteral) whose magnitude needs at most 256 bits; an empty payload leaves the
// held value as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::proto {

using BigIntField = std::optional<core::BigInt>;

inline constexpr size_t kMaxBigIntBits = 256;

// Length of the written text: 1 for zero or absent.
inline size_t BigIntTextSize(const BigIntField& v) { return v ? core::DecimalLen(*v) : 1; }

// Writes the text and its length in front of p (tag not included).
uint8_t* WriteBigIntBackward(const BigIntField& v, uint8_t* p);

// The same for one element of a repeated big-integer field.
uint8_t* WriteBigIntBackward(const core::BigInt& v, uint8_t* p);

// "math/big: cannot unmarshal %q into a *big.Int": the text is no integer literal. The wire and
// JSON readers of big integers both fail with it.
core::Error BigIntSyntaxError(std::string_view text);

// Reads a payload into v. Errors: "math/big: cannot unmarshal %q into a *big.Int" for a text
// that is not an integer literal; "integer out of range; got: %d, max: %d" beyond 256 bits.
core::Status ReadBigInt(core::ByteView payload, BigIntField& v);

}  // namespace zelk::proto
