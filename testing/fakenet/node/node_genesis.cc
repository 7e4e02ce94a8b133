/*
 * Reads the node's genesis from JSON text and stops at the first thing it cannot accept.
 * ParseNodeGenesis walks the top-level keys and hands addresses and balances to the helpers,
 * passing down the path of the element so that an error can name its place. Keys that are absent
 * leave the defaults of NodeGenesis. ParseAccountAddress also serves the faucet and the account
 * history route.
 */
#include "testing/fakenet/node/node_genesis.h"

#include "config/address_conversion.h"
#include "platform/chain/coin.h"
#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/encoding/account_address.h"

namespace zelk::fakenet {
namespace {

core::Error At(std::string_view where, std::string_view what) {
  return core::Error::New("node genesis: " + std::string(where) + ": " + std::string(what));
}

core::Result<chain::AccAddress> AddressOf(const proto::Json& v, const std::string& where) {
  if (!v.is_string()) return core::Fail(At(where, "not a string"));
  auto address = ParseAccountAddress(v.get<std::string>());
  if (!address) return core::Fail(At(where, address.error().Text()));
  return *address;
}

// Each coin is checked alone first, so its error carries an index such as "accounts[1].coins[0]";
// Coins::New then judges the list as a whole, and its error names only the list.
core::Result<chain::Coins> CoinsOf(const proto::Json& v, const std::string& where) {
  if (!v.is_array()) return core::Fail(At(where, "not an array"));
  std::vector<chain::Coin> coins;
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string here = where + "[" + std::to_string(i) + "]";
    const proto::Json& c = v[i];
    // The contains tests must come before the indexing, because operator[] on a const object needs
    // the key to exist.
    if (!c.is_object() || !c.contains("denom") || !c["denom"].is_string() ||
        !c.contains("amount") || !c["amount"].is_string()) {
      return core::Fail(At(here, "want {\"denom\": text, \"amount\": integer text}"));
    }
    // Amounts are text because balances outgrow 64-bit JSON integers: 10^27 wei is far above 2^64.
    auto amount = chain::Int::FromString(c["amount"].get<std::string>());
    if (!amount) return core::Fail(At(here + ".amount", amount.error().Text()));
    auto coin = chain::NewCoin(c["denom"].get<std::string>(), *amount);
    if (!coin) return core::Fail(At(here, coin.error().Text()));
    coins.push_back(*coin);
  }
  auto all = chain::Coins::New(coins);
  if (!all) return core::Fail(At(where, all.error().Text()));
  return *all;
}

}  // namespace

core::Result<chain::AccAddress> ParseAccountAddress(std::string_view text) {
  std::string bech32(text);
  // The prefix alone picks the form. Hexadecimal is turned into bech32 first, so both forms end in
  // the same decoder.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    ASSIGN_OR_RETURN(bech32, config::LegacyAddressToBech32(text));
  }
  return encoding::AccountAddressFromBech32(bech32);
}

core::Result<NodeGenesis> ParseNodeGenesis(std::string_view text) {
  auto doc = core::ReadJson(text);
  if (!doc || !doc->is_object()) return core::Fail("node genesis: not a JSON object");
  NodeGenesis g;
  for (const auto& [key, value] : doc->items()) {
    if (key == "chain_id") {
      if (!value.is_string() || value.get<std::string>().empty()) {
        return core::Fail(At(key, "not a non-empty string"));
      }
      g.chain_id = value.get<std::string>();
    } else if (key == "genesis_time") {
      // A number written as 1.7e9 is a float in JSON and is refused. An unsigned value too large
      // for int64_t converts to a negative one, which the same test catches.
      if (!value.is_number_integer() || value.get<int64_t>() <= 0) {
        return core::Fail(At(key, "not a positive number of Unix seconds"));
      }
      g.genesis_time_unix = value.get<int64_t>();
    } else if (key == "accounts") {
      if (!value.is_array()) return core::Fail(At(key, "not an array"));
      for (size_t i = 0; i < value.size(); ++i) {
        const std::string here = "accounts[" + std::to_string(i) + "]";
        const proto::Json& a = value[i];
        if (!a.is_object() || !a.contains("address")) {
          return core::Fail(At(here, "want an object with an address"));
        }
        GenesisAccount account;
        ASSIGN_OR_RETURN(account.address, AddressOf(a["address"], here + ".address"));
        // An account without "coins" is kept, with an empty balance.
        if (a.contains("coins")) {
          ASSIGN_OR_RETURN(account.coins, CoinsOf(a["coins"], here + ".coins"));
        }
        g.accounts.push_back(std::move(account));
      }
    } else if (key == "app_state") {
      if (!value.is_object()) return core::Fail(At(key, "not an object"));
      // Only the outer shape is checked here; the module states inside are passed on as they are.
      g.app_state = value;
    } else {
      // Failing on unknown keys makes a misspelt "acounts" an error instead of a chain without its
      // accounts.
      return core::Fail("node genesis: unknown key " + core::Quote(key));
    }
  }
  return g;
}

}  // namespace zelk::fakenet
