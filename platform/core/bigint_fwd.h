// Declares core::BigInt (bigint.h) for headers that only hold or pass big integers, so that
// they do not pull in Boost.Multiprecision.
#pragma once

namespace zelk::core {

class BigInt;

}  // namespace zelk::core
