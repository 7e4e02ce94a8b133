// The bank service as modules see it: balances by account and denomination and the movements
// of coins between accounts and module accounts.
//
// A send that the sender cannot cover fails with "spendable balance %s is smaller than %s:
// insufficient funds" (the sender's coin of the first short denomination, then the asked coin;
// sdk error 5) and moves nothing. Module accounts move coins only as their permissions allow
// (account.h); a refusal is "module account %s does not have permissions to <mint|burn|send|
// receive> tokens: unauthorized" (sdk 4). Each movement emits "coin_spent" (spender, amount),
// "coin_received" (receiver, amount) and, for a send, "transfer" (recipient, sender, amount).
#pragma once

#include <string_view>

#include "platform/chain/account.h"
#include "platform/chain/coin.h"
#include "platform/chain/coins.h"
#include "platform/core/error.h"

namespace zelk::chain {

class Context;

class BankKeeper {
 public:
  virtual ~BankKeeper() = default;

  // The balance of one denomination (zero when none).
  virtual core::Result<Coin> GetBalance(Context& ctx, const AccAddress& address,
                                        std::string_view denom) = 0;
  virtual core::Result<Coins> GetAllBalances(Context& ctx, const AccAddress& address) = 0;

  virtual core::Status SendCoins(Context& ctx, const AccAddress& from, const AccAddress& to,
                                 const Coins& amount) = 0;
  virtual core::Status SendCoinsFromAccountToModule(Context& ctx, const AccAddress& from,
                                                    std::string_view module,
                                                    const Coins& amount) = 0;
  virtual core::Status SendCoinsFromModuleToAccount(Context& ctx, std::string_view module,
                                                    const AccAddress& to,
                                                    const Coins& amount) = 0;
  virtual core::Status SendCoinsFromModuleToModule(Context& ctx, std::string_view from,
                                                   std::string_view to,
                                                   const Coins& amount) = 0;
  virtual core::Status MintCoins(Context& ctx, std::string_view module, const Coins& amount) = 0;
  virtual core::Status BurnCoins(Context& ctx, std::string_view module, const Coins& amount) = 0;
};

}  // namespace zelk::chain
