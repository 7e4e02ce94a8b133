// Gas: the count of work units an operation may spend. A meter has a limit and counts what is
// consumed; a consumption that takes it past its limit fails with the out-of-gas error, which the
// operation returns like any other error, so it stops there and its branch is dropped.
//
// The out-of-gas error is "out of gas in location: <descriptor>; gasWanted: <limit>, gasUsed:
// <consumed>: out of gas", recognisable by Is(kOutOfGasKind) (the root codespace's error 11).
// A consumption that would wrap the 64-bit count fails with "gas overflow in location:
// <descriptor>: out of gas", of the same kind, and leaves the count at its maximum.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::chain {

using Gas = uint64_t;

inline constexpr core::ErrorKind kOutOfGasKind{"sdk", 11};

class GasMeter {
 public:
  explicit GasMeter(Gas limit) : limit_(limit) {}
  // A meter without a limit (for tests and for work the chain does not charge); it still
  // counts, and still refuses a count that would wrap.
  static GasMeter Infinite();

  Gas Consumed() const { return consumed_; }
  // The limit; the largest count for an infinite meter.
  Gas Limit() const { return limit_; }
  bool IsInfinite() const { return infinite_; }
  // Consumed, but at most the limit (what a failed operation is charged).
  Gas ConsumedToLimit() const { return consumed_ < limit_ ? consumed_ : limit_; }
  bool IsPastLimit() const { return !infinite_ && consumed_ > limit_; }

  // Adds `amount`. Past the limit the count stays raised and the call fails; so does every
  // later call with a non-zero amount.
  core::Status Consume(Gas amount, std::string_view descriptor);
  // Adds `per_byte` times `bytes`, refusing a product that does not fit as an overflow.
  core::Status ConsumeBytes(Gas per_byte, uint64_t bytes, std::string_view descriptor);

 private:
  Gas limit_;
  Gas consumed_ = 0;
  bool infinite_ = false;
};

}  // namespace zelk::chain
