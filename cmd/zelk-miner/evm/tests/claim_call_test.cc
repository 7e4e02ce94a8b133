// The claim the miner sends is the call the chain's storage precompile takes as a claim.
#include <gtest/gtest.h>

#include "cmd/zelk-miner/evm/evm_tx_client.h"
#include "x/storage/types/rules/claim_call.h"

namespace zelk::miner {
namespace {

TEST(ClaimCallTest, TheMinersCallDataIsTheChainsClaim) {
  const core::Bytes data(ClaimSelector().begin(), ClaimSelector().end());
  auto parsed = storage::ParseClaimMiningRewardsCall(data);
  EXPECT_TRUE(parsed.has_value()) << parsed.error().Text();
  EXPECT_EQ(kStoragePrecompile, "0x0000000000000000000000000000000000000a03");
}

}  // namespace
}  // namespace zelk::miner
