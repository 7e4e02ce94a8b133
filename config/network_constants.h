// What the system knows about each of its networks, by chain id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::config {

// Fields in this order. Nothing reads the fields after EVMChainID.
struct NetworkConstants {
  uint64_t EVMChainID = 0;  // the network's EVM chain id; 0 for an unknown network
  std::string Account1;     // built-in account addresses in bech32
  std::string Account2;
  std::string Account3;
  std::string AmountWei;  // a built-in amount in wei, decimal text
  std::string Account4;

  bool operator==(const NetworkConstants&) const = default;
};

inline constexpr std::string_view kTestnetChainID = "zelk-testnet-v2";
inline constexpr std::string_view kMainnetChainID = "zelk-mainnet";

// "zelk-testnet-v2" exactly as passed: EVM chain id 62026 and the test network's built-in
// values; "zelk-mainnet" after trimming white space at both ends: 620 and empty texts; any
// other chain id: 0 and empty texts. Never fails.
NetworkConstants ForChainID(std::string_view chain_id);

}  // namespace zelk::config
