// The Boost.Multiprecision value inside a core::BigInt, for the .cc files that call Boost's own
// functions on it (its limbs, export_bits). Headers include bigint.h, never this one.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <new>
#include <utility>

#include "platform/core/bigint.h"

namespace zelk::core {

using BoostInt = boost::multiprecision::cpp_int;

struct BigIntRep {
  static_assert(sizeof(BoostInt) == BigInt::kStorageSize, "BigInt's storage holds one cpp_int");
  static_assert(alignof(BoostInt) <= BigInt::kStorageAlign, "BigInt's storage aligns a cpp_int");

  static const BoostInt& Of(const BigInt& v) {
    return *std::launder(reinterpret_cast<const BoostInt*>(v.storage_));
  }
  static BoostInt& Of(BigInt& v) { return *std::launder(reinterpret_cast<BoostInt*>(v.storage_)); }
};

// The value held, valid while v lives.
inline const BoostInt& AsBoost(const BigInt& v) { return BigIntRep::Of(v); }
inline BoostInt& AsBoost(BigInt& v) { return BigIntRep::Of(v); }

inline BigInt FromBoost(BoostInt v) {
  BigInt r;
  AsBoost(r) = std::move(v);
  return r;
}

}  // namespace zelk::core
