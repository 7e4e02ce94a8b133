/*
 * Checks the call data of a reward claim and encodes its two-amount answer, without computing or
 * paying any reward itself.
 */
#include "x/storage/types/rules/claim_call.h"

#include <algorithm>
#include <string>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"

namespace zelk::storage {

namespace {

constexpr size_t kWord = 32;

// Appends nothing when the amount is negative or at least 2^256, so a failure leaves out
// unchanged.
core::Status AppendWord(core::Bytes& out, const core::BigInt& amount) {
  if (amount.sign() < 0 || amount >= (core::BigInt(1) << 256)) {
    return core::Fail("storage precompile: amount " + amount.str() + " outside uint256");
  }
  core::Bytes word(kWord, 0);
  core::BigInt v = amount;
  const core::BigInt byte(256);
  // Fills from the last byte backwards and stops once v is zero, leaving the leading bytes at
  // their initial 0. For 258, word[31] becomes 2 and word[30] becomes 1.
  for (size_t i = kWord; i-- > 0 && !v.is_zero();) {
    word[i] = (v % byte).convert_to<uint8_t>();
    v /= byte;
  }
  out.insert(out.end(), word.begin(), word.end());
  return {};
}

}  // namespace

core::Status ParseClaimMiningRewardsCall(core::ByteView input) {
  const size_t n = kClaimMiningRewardsSelector.size();
  if (input.size() < n) {
    return core::Fail("storage precompile: call data of " + std::to_string(input.size()) +
                      " bytes has no method selector");
  }
  // The length check above must come first, since this reads n bytes of input.
  if (!std::equal(kClaimMiningRewardsSelector.begin(), kClaimMiningRewardsSelector.end(),
                  input.begin())) {
    return core::Fail("storage precompile: unknown method " + core::HexEncode(input.subspan(0, n)));
  }
  if (input.size() != n) {
    return core::Fail("storage precompile: claimMiningRewards takes no arguments, got " +
                      std::to_string(input.size() - n) + " bytes");
  }
  return {};
}

core::Result<core::Bytes> EncodeClaimMiningRewardsAnswer(const core::BigInt& claimed,
                                                         const core::BigInt& claimable) {
  core::Bytes out;
  out.reserve(2 * kWord);
  // The order is part of the encoding: claimed fills bytes 0 to 31, claimable 32 to 63.
  RETURN_IF_ERROR(AppendWord(out, claimed));
  RETURN_IF_ERROR(AppendWord(out, claimable));
  return out;
}

}  // namespace zelk::storage
