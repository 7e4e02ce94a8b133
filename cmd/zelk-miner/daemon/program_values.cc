/*
 * Parses the claim contract's address and compiles the sequence pattern on first use, each kept in
 * a function-local static that callers share by reference.
 */
#include "cmd/zelk-miner/daemon/program_values.h"

#include "platform/core/check.h"
#include "platform/eth/address.h"

namespace zelk::miner {

const std::array<uint8_t, 20>& ClaimContract() {
  static const std::array<uint8_t, 20> address = [] {
    auto a = eth::ParseAddress(kClaimContractAddress);
    ZELK_CHECK(a.has_value());
    return *a;
  }();
  return address;
}

const std::regex& SequencePattern() {
  static const std::regex pattern("expected ([0-9]+), got");
  return pattern;
}

}  // namespace zelk::miner
