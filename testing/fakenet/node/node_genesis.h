// The genesis file of the fake node: the chain id, the genesis time, the accounts with their
// opening balances and the application's module states over their defaults.
//
//   {
//     "chain_id": "zelk-testnet-v2",                   (optional; the node's default)
//     "genesis_time": 1700000000,                      (optional, Unix seconds; default now)
//     "accounts": [{"address": "zelk1..." | "0x...", "coins": [{"denom": "wei",
//                   "amount": "1000"}]}],
//     "app_state": {"<module>": {...}}                 (optional; merged over the defaults as a
//                                                      JSON merge patch)
//   }
//
// Registered miners, parameters and every other module state go in app_state, in the modules'
// own genesis forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/chain/account.h"
#include "platform/chain/coins.h"
#include "platform/core/error.h"
#include "platform/proto/json.h"

namespace zelk::fakenet {

struct GenesisAccount {
  chain::AccAddress address{};
  chain::Coins coins;
};

struct NodeGenesis {
  std::string chain_id;                     // empty: the node's default
  std::optional<int64_t> genesis_time_unix;  // none: the clock's now
  std::vector<GenesisAccount> accounts;
  proto::Json app_state = proto::Json::object();
};

// An account address in either text form: "0x" and 40 hexadecimal digits, or bech32. Errors:
// the readers' own, unchanged.
core::Result<chain::AccAddress> ParseAccountAddress(std::string_view text);

// Errors name the place: "node genesis: accounts[1].address: ...", "node genesis: unknown key
// %q", "node genesis: not a JSON object".
core::Result<NodeGenesis> ParseNodeGenesis(std::string_view text);

}  // namespace zelk::fakenet
