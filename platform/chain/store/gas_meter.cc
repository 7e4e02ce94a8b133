/*
 * Keeps a running 64-bit total and builds the errors for amounts it refuses. ConsumeBytes forms
 * the product and leaves the limit test to Consume.
 */
#include "platform/chain/store/gas_meter.h"

#include <string>

namespace zelk::chain {
namespace {

core::Error OutOfGas(std::string detail) {
  return core::Error::Wrap(detail, core::Error::OfKind(kOutOfGasKind, "out of gas"));
}

}  // namespace

GasMeter GasMeter::Infinite() {
  GasMeter m(std::numeric_limits<Gas>::max());
  m.infinite_ = true;
  return m;
}

core::Status GasMeter::Consume(Gas amount, std::string_view descriptor) {
  // Subtracting from the maximum avoids the sum, which could itself wrap.
  if (amount > std::numeric_limits<Gas>::max() - consumed_) {
    consumed_ = std::numeric_limits<Gas>::max();
    return core::Fail(OutOfGas("gas overflow in location: " + std::string(descriptor)));
  }
  // The amount is added before the test: with a limit of 100 and 90 used, asking for 20 fails and
  // leaves 110, while asking for 10 passes.
  consumed_ += amount;
  if (IsPastLimit()) {
    return core::Fail(OutOfGas("out of gas in location: " + std::string(descriptor) +
                               "; gasWanted: " + std::to_string(limit_) +
                               ", gasUsed: " + std::to_string(consumed_)));
  }
  return {};
}

core::Status GasMeter::ConsumeBytes(Gas per_byte, uint64_t bytes, std::string_view descriptor) {
  Gas amount = 0;
  if (__builtin_mul_overflow(per_byte, bytes, &amount)) {
    consumed_ = std::numeric_limits<Gas>::max();
    return core::Fail(OutOfGas("gas overflow in location: " + std::string(descriptor)));
  }
  return Consume(amount, descriptor);
}

}  // namespace zelk::chain
