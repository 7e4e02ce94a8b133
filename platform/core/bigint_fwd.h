// Declares core::BigInt (bigint.h) for headers that only hold or pass big integers, so that
// they do not pull in Boost.Multiprecision.
#pragma once

#include <cstddef>

namespace zelk::core {

class BigInt;

// Length of the decimal text of v (see bigint.h).
size_t DecimalLen(const BigInt& v);

}  // namespace zelk::core
