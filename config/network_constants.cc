/*
 * Maps a chain id to a newly built record, trying the test network, then the main network, then
 * falling back to the defaults.
 */
#include "config/network_constants.h"

#include "platform/core/strconv.h"

namespace zelk::config {

NetworkConstants ForChainID(std::string_view chain_id) {
  if (chain_id == kTestnetChainID) {
    NetworkConstants c;
    c.EVMChainID = 62026;
    c.Account1 = "cosmos1zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3pahzj0";
    c.Account2 = "cosmos1yg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zwqjy6c";
    c.Account3 = "cosmos1xvenxvenxvenxvenxvenxvenxvenxvenu79e02";
    c.AmountWei = "500000000000000000000";  // 500 OST, the default minimum miner stake
    c.Account4 = c.Account3;
    return c;
  }
  // Only this comparison trims: " zelk-mainnet" gives 620, while " zelk-testnet-v2" falls through
  // to 0.
  if (core::TrimSpace(chain_id) == kMainnetChainID) {
    NetworkConstants c;
    c.EVMChainID = 620;
    return c;
  }
  return NetworkConstants{};
}

}  // namespace zelk::config
