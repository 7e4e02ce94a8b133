/*
 * Runs the mining reward claim from raw call data to encoded answer. The call data is checked
 * first, then the claim runs for the caller, and its two amounts are written as two 32-byte words,
 * claimed before claimable. The first error ends the call and no partial answer is returned.
 */
#include "x/storage/keeper/economics/mining_claim_call.h"

#include <algorithm>
#include <string>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"

namespace zelk::storage::keeper {

namespace {

constexpr size_t kWord = 32;

core::Status AppendWord(core::Bytes& out, const core::BigInt& amount) {
  // The word has room for 256 bits only, so without this bound the loop below would drop the
  // higher bits of a larger amount unnoticed.
  if (amount.sign() < 0 || amount >= (core::BigInt(1) << 256)) {
    return core::Fail("storage precompile: amount " + amount.str() + " outside uint256");
  }
  core::Bytes word(kWord, 0);
  core::BigInt v = amount;
  const core::BigInt byte(256);
  // Fills from the last byte backwards and stops once nothing is left, so the leading bytes stay
  // 0: 258 gives word[31] = 2 and word[30] = 1.
  for (size_t i = kWord; i-- > 0 && !v.is_zero();) {
    word[i] = (v % byte).convert_to<uint8_t>();
    v /= byte;
  }
  out.insert(out.end(), word.begin(), word.end());
  return {};
}

}  // namespace

core::Status ParseClaimMiningRewardsCall(core::ByteView input) {
  if (input.size() < kClaimMiningRewardsSelector.size()) {
    return core::Fail("storage precompile: call data of " + std::to_string(input.size()) +
                      " bytes has no method selector");
  }
  // The length check above must come first, as this comparison reads four bytes of the input.
  if (!std::equal(kClaimMiningRewardsSelector.begin(), kClaimMiningRewardsSelector.end(),
                  input.begin())) {
    return core::Fail("storage precompile: unknown method " +
                      core::HexEncode(input.subspan(0, kClaimMiningRewardsSelector.size())));
  }
  if (input.size() != kClaimMiningRewardsSelector.size()) {
    return core::Fail("storage precompile: claimMiningRewards takes no arguments, got " +
                      std::to_string(input.size() - kClaimMiningRewardsSelector.size()) +
                      " bytes");
  }
  return {};
}

core::Result<core::Bytes> EncodeClaimMiningRewardsAnswer(const ClaimMiningRewardsResult& r) {
  core::Bytes out;
  out.reserve(2 * kWord);
  RETURN_IF_ERROR(AppendWord(out, r.Claimed));
  RETURN_IF_ERROR(AppendWord(out, r.Claimable));
  return out;
}

core::Result<core::Bytes> RunClaimMiningRewardsCall(const Keeper& k, chain::Context& ctx,
                                                    const Address& caller, core::ByteView input) {
  // Parsing goes first so that malformed call data never starts a claim.
  RETURN_IF_ERROR(ParseClaimMiningRewardsCall(input));
  ASSIGN_OR_RETURN(ClaimMiningRewardsResult r, ClaimMiningRewardsEVM(k, ctx, caller));
  return EncodeClaimMiningRewardsAnswer(r);
}

}  // namespace zelk::storage::keeper
