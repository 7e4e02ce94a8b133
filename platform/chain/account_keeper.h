// The account service as modules see it. Every call takes the context of the block or
// transaction step it belongs to, and its state changes follow that context's branch.
#pragma once

#include <optional>
#include <string_view>

#include "platform/chain/account.h"
#include "platform/core/error.h"

namespace zelk::chain {

class Context;

class AccountKeeper {
 public:
  virtual ~AccountKeeper() = default;

  // The stored account at an address, or nothing.
  virtual core::Result<std::optional<Account>> GetAccount(Context& ctx,
                                                          const AccAddress& address) = 0;
  // A new plain account at an address with the next account number; not stored.
  virtual core::Result<Account> NewAccountWithAddress(Context& ctx, const AccAddress& address) = 0;
  // Stores an account, replacing the one at its address.
  virtual core::Status SetAccount(Context& ctx, const Account& account) = 0;
  // The account of a module the application declared, made and stored at its first use.
  // A name nobody declared: "module account %s does not exist: unknown address" (sdk 9).
  virtual core::Result<Account> GetModuleAccount(Context& ctx, std::string_view module_name) = 0;
  // The address of a module's account (ModuleAddress), declared or not.
  virtual AccAddress GetModuleAddress(std::string_view module_name) const = 0;
};

}  // namespace zelk::chain
