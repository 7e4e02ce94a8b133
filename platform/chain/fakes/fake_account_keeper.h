// An account service for tests and the local node, keeping its accounts in its own module
// store (key "acc"):
//   0x00                 the next account number, decimal text
//   0x01 | address(20)   the account: {"number","sequence","pub_key" (hex),"module","perms"}
// Module accounts are declared while the application is wired (name and permissions) and are
// made at their first GetModuleAccount. Operations that can be made to fail (FailureSwitch):
// "GetAccount", "NewAccountWithAddress", "SetAccount", "GetModuleAccount".
#pragma once

#include <map>
#include <string>

#include "platform/chain/account_keeper.h"
#include "platform/chain/fakes/failure_switch.h"
#include "platform/chain/module.h"
#include "platform/chain/store/store_key.h"

namespace zelk::chain::fakes {

class FakeAccountKeeper final : public AccountKeeper, public Module {
 public:
  FakeAccountKeeper() = default;

  // Declares a module account (wiring; not state). Declaring a name again replaces its
  // permissions.
  void DeclareModule(std::string_view name, uint32_t permissions);

  core::Result<std::optional<Account>> GetAccount(Context& ctx, const AccAddress& address) override;
  core::Result<Account> NewAccountWithAddress(Context& ctx, const AccAddress& address) override;
  core::Status SetAccount(Context& ctx, const Account& account) override;
  core::Result<Account> GetModuleAccount(Context& ctx, std::string_view module_name) override;
  AccAddress GetModuleAddress(std::string_view module_name) const override;

  std::string_view Name() const override { return "auth"; }
  std::vector<StoreKey> StoreKeys() const override { return {key_}; }

  FailureSwitch& Failures() { return failures_; }

 private:
  StoreKey key_{"acc"};
  std::map<std::string, uint32_t, std::less<>> modules_;
  FailureSwitch failures_;
};

}  // namespace zelk::chain::fakes
