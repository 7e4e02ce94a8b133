/*
 * Builds a call selector, a contract address and an error-text pattern on first use and hands out
 * references to them; function-local statics make each initialisation run once, even with parallel
 * callers.
 */
#include "cmd/zelk-miner/startup/program_values.h"

#include <algorithm>

#include "platform/core/bytes.h"
#include "platform/core/check.h"
#include "platform/eth/address.h"
#include "platform/eth/hash.h"

namespace zelk::miner {
namespace {

// The selector is hashed from this exact text, so even an added space would change it.
constexpr std::string_view kClaimSignature = "claimMiningRewards()";

}  // namespace

const std::array<uint8_t, 4>& ClaimSelector() {
  static const std::array<uint8_t, 4> selector = [] {
    const eth::Hash32 h = eth::Keccak256(core::AsBytes(kClaimSignature));
    std::array<uint8_t, 4> s{};
    std::copy_n(h.begin(), s.size(), s.begin());
    return s;
  }();
  return selector;
}

const std::array<uint8_t, 20>& ClaimContract() {
  static const std::array<uint8_t, 20> address = [] {
    auto a = eth::ParseAddress(kClaimContractAddress);
    ZELK_CHECK(a.has_value());
    return *a;
  }();
  return address;
}

const std::regex& SequencePattern() {
  // Group 1 captures the digits: "42" in "expected 42, got 7".
  static const std::regex pattern("expected ([0-9]+), got");
  return pattern;
}

}  // namespace zelk::miner
